// GIF, which OpenCV's codecs do not read: the first frame of a still or
// animated GIF, decoded with giflib.
#pragma once

#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

namespace lexiren::codecs {

bool isGif(std::string_view bytes);
// The first frame on the logical screen as 8-bit BGR, white where the frame
// leaves the screen or marks its colour transparent (transparency over
// white, as for every image); an empty matrix when the file is broken or
// has more pixels than maxPixels. Decoded straight into its colours: a
// screen of 20000 x 20000 pixels takes 1.2 GB, not 1.6 GB of BGRA and a
// 1.2 GB copy.
cv::Mat decodeGif(std::string_view bytes, std::uint64_t maxPixels);

}  // namespace lexiren::codecs
