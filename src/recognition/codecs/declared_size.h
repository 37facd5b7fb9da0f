// Whether an image file's bytes could hold the pixels it declares, judged
// from its headers before any decoder allocates them. A file cut short, or
// crafted to declare a huge page in a few hundred bytes, took the decoders
// gigabytes and seconds for pixels that are not there; a progressive JPEG of
// thousands of scans took minutes of CPU for a page of a few megapixels.
#pragma once

#include <string_view>

namespace lexiren::codecs {

// False for a JPEG (Huffman-coded) with fewer bits than its largest
// component has 8x8 blocks (each takes at least one bit) or with more than
// kMaxJpegScans scans; a PNG whose rows, uncompressed, exceed what deflate
// can make of its bytes (1032 to 1 at most); a GIF whose screen has more
// pixels than LZW can make of its bytes (4096 a byte at most); a run-length
// coded BMP with more pixels than its runs can give (128 a byte). True for
// anything else, which is left to its decoder.
bool holdsWhatItDeclares(std::string_view bytes);

// No encoder writes more than a few dozen.
inline constexpr int kMaxJpegScans = 500;

}  // namespace lexiren::codecs
