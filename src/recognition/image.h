// The image loader.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace lexiren {

// Decodes an image file into 8-bit BGR pixels. Grey, palette, 16-bit and
// alpha sources all come out as 8-bit colour; transparency is composited
// over white. Throws imageLoadFailed when the file cannot be read or no
// decoder knows its format, imageConversionFailed when decoding fails.
cv::Mat loadImage(const std::string& path);

}  // namespace lexiren
