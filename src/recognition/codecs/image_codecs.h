// OpenCV's image codecs, loaded on first use. Their library pulls in over a
// hundred others (GDAL, GDCM and more), which cost every process start about
// a tenth of a second; help, usage errors and a refused code need none of them.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren::codecs {

// Whether a decoder knows the format of the file at the path.
bool haveImageReader(const std::string& path);
// The decoded image, or an empty matrix when the bytes cannot be decoded.
cv::Mat decode(const cv::Mat& bytes, int flags);
// The same, read by the decoder from the file at the path itself.
cv::Mat decodeFile(const std::string& path, int flags);
// The image in the format of the extension (".png"); false when encoding fails.
bool encode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes);

}  // namespace lexiren::codecs
