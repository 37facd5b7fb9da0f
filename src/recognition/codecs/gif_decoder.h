// GIF, which OpenCV's codecs do not read: the first frame of a still or
// animated GIF, decoded with giflib.
#pragma once

#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

namespace lexiren::codecs {

bool isGif(std::string_view bytes);
// The first frame on the logical screen as 8-bit BGRA, transparent where
// the frame leaves the screen or marks its colour transparent; an empty
// matrix when the file is broken or has more pixels than maxPixels.
cv::Mat decodeGif(std::string_view bytes, std::uint64_t maxPixels);

}  // namespace lexiren::codecs
