// PNG and JPEG decoded straight to 8-bit BGR with libpng and libjpeg, as
// OpenCV's codecs decode them in colour. Loading those codecs pulls in over
// a hundred libraries, 43 ms of every process, which a run on one small
// image spent on nothing else. Only what decodes cleanly is decoded here:
// on any error or warning of the library, data cut short, CMYK, missing
// Huffman tables or more than maxPixels pixels, the result is empty and
// the caller leaves the file to OpenCV's codecs, which decide it (and say
// what they say of it) as they always have.
#pragma once

#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

namespace lexiren::codecs {

bool isPng(std::string_view bytes);
bool isJpeg(std::string_view bytes);

// The image as OpenCV's codecs give it with IMREAD_COLOR and
// IMREAD_IGNORE_ORIENTATION, or an empty matrix (see above). The PNG must
// be one that decodes as colour (loadImage): grey or RGB, 1 or 8 bits, no
// transparency; any other gives an empty matrix.
cv::Mat decodePngInColour(std::string_view bytes, std::uint64_t maxPixels);
cv::Mat decodeJpegInColour(std::string_view bytes, std::uint64_t maxPixels);

}  // namespace lexiren::codecs
