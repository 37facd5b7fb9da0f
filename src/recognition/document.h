// The recognition result document that lexiren writes for every image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "recognition/text_recognizer.h"

namespace lexiren {

// The document as pretty-printed JSON text: "info" (filename, filepath,
// width, height), "observations" and "texts".
std::string buildDocument(const std::string& imagePath, const std::string& workingDirectory, int width,
                          int height, const std::vector<TextRegion>& regions);

// Loads the image at imagePath, recognises it and returns its document.
std::string extractText(TextRecognizer& recognizer, const std::string& imagePath);

// The same with the image from `load` (which may have decoded it already);
// its failure is reported as loadImage's would be.
std::string extractText(TextRecognizer& recognizer, const std::string& imagePath,
                        const std::function<cv::Mat()>& load);

}  // namespace lexiren
