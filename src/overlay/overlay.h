// The debug overlay: every recognised quadrilateral of a document outlined in
// red on a PNG copy of its image, saved beside the image.
#pragma once

#include <ostream>
#include <string>

#include "host/host.h"

namespace lexiren {

// The image path with its last extension removed, then "_boxes.png".
std::string overlayPath(const std::string& imagePath);

// Whether the file at the path is an overlay lexiren wrote: a PNG whose
// "Software" text names lexiren, a mark that survives copying. A new
// overlay may replace such a file; it may replace no other image.
bool isOwnOverlay(const std::string& path);

// Loads the image again, reads the quadrilaterals from the document text,
// writes the overlay PNG (marked as lexiren's) and prints "Debug image saved to: <path>" on out.
// After a failure nothing has been written or printed by this call.
void drawDebugImage(const std::string& imagePath, const std::string& jsonResult, std::ostream& out);
// The same for an image of a tree, at relativePath below imageDir, held
// open as `root` since the batch began: the image is read and its overlay
// written through its folder, opened without following links below root,
// so that a folder swapped for a link since the tree was listed, the image
// directory itself included, makes it fail instead of writing elsewhere.
void drawDebugImage(const host::Folder& root, const std::string& imageDir, const std::string& relativePath,
                    const std::string& jsonResult, std::ostream& out);

}  // namespace lexiren
