// The image loader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren {

// The largest image file read, and the most pixels decoded: room for a page
// scanned at 1200 dpi or a 20000 x 20000 picture, while a small file that
// claims a huge picture fails before it is decoded.
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{20000} * 20000;

// The decoders' settings: their own pixel limit, so that they refuse an
// oversized picture from its header, before allocating it; and no temporary
// copies of images. They read them when their library loads, on first use;
// process-wide settings, so they are made once in the process's set-up,
// before any thread starts.
void setImageCodecSettings();

// Decodes an image file into 8-bit BGR pixels. Grey, palette, 16-bit and
// alpha sources all come out as 8-bit colour; transparency is composited
// over white. Throws imageLoadFailed when the file cannot be read or no
// decoder knows its format or it is no regular file or over kMaxImageFileBytes,
// imageConversionFailed when decoding fails or the image has more than
// kMaxImagePixels. Running out of memory is passed on as cv::Exception.
cv::Mat loadImage(const std::string& path);

// The chunks of a PNG file that come before its image data, each its type
// and data, as far as the bytes hold them; none when the bytes are no PNG.
struct PngChunk {
  std::string_view type, data;
};
std::vector<PngChunk> pngChunksBeforeImageData(std::string_view png);

// The image as PNG file bytes; empty when it cannot be encoded.
std::vector<uchar> encodePng(const cv::Mat& image);


}  // namespace lexiren
