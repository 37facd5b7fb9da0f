#include "recognition/codecs/declared_size.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lexiren::codecs {

namespace {

std::uint64_t bigEndian16(std::string_view bytes, std::size_t at) {
  return (std::uint64_t{static_cast<unsigned char>(bytes[at])} << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

std::uint64_t bigEndian32(std::string_view bytes, std::size_t at) {
  return (bigEndian16(bytes, at) << 16) | bigEndian16(bytes, at + 2);
}

std::uint64_t littleEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Scans begin with an SOS marker; inside coded data a 0xFF byte is always
// followed by 0x00 or a restart marker, so every FF DA is a scan.
int jpegScans(std::string_view bytes) {
  int scans = 0;
  for (std::size_t at = bytes.find("\xFF\xDA"); at != std::string_view::npos; at = bytes.find("\xFF\xDA", at + 2)) {
    if (++scans > kMaxJpegScans) break;
  }
  return scans;
}

bool jpegHolds(std::string_view bytes) {
  if (jpegScans(bytes) > kMaxJpegScans) return false;
  // The frame header: the segments before it, each with its length.
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return true;  // left to the decoder
    const int marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return true;  // no frame before the first scan
    const std::size_t length = bigEndian16(bytes, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) {
      at += 2 + length;
      continue;
    }
    // Huffman-coded DCT frames only: arithmetic coding and lossless frames
    // are too rare to judge.
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return true;
    if (at + 10 > bytes.size()) return true;
    const std::uint64_t height = bigEndian16(bytes, at + 5), width = bigEndian16(bytes, at + 7);
    const std::size_t components = static_cast<unsigned char>(bytes[at + 9]);
    if (height == 0 || components == 0 || at + 10 + 3 * components > bytes.size()) return true;
    std::uint64_t hMax = 1, vMax = 1;
    for (std::size_t c = 0; c < components; ++c) {
      const int sampling = static_cast<unsigned char>(bytes[at + 11 + 3 * c]);
      hMax = std::max<std::uint64_t>(hMax, sampling >> 4);
      vMax = std::max<std::uint64_t>(vMax, sampling & 15);
    }
    std::uint64_t blocks = 0;
    for (std::size_t c = 0; c < components; ++c) {
      const int sampling = static_cast<unsigned char>(bytes[at + 11 + 3 * c]);
      const std::uint64_t h = std::max(sampling >> 4, 1), v = std::max(sampling & 15, 1);
      blocks = std::max(blocks, ceilDiv(ceilDiv(width * h, hMax), 8) * ceilDiv(ceilDiv(height * v, vMax), 8));
    }
    return blocks <= std::uint64_t{8} * bytes.size();
  }
  return true;
}

bool pngHolds(std::string_view bytes) {
  // IHDR comes first: its data at 16 (width, height, depth, colour type).
  if (bytes.size() < 33 || bytes.substr(12, 4) != "IHDR") return true;
  const std::uint64_t width = bigEndian32(bytes, 16), height = bigEndian32(bytes, 20);
  const std::uint64_t depth = static_cast<unsigned char>(bytes[24]);
  const int colourType = static_cast<unsigned char>(bytes[25]);
  const std::uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  if (width > (std::uint64_t{1} << 31) || height > (std::uint64_t{1} << 31) || depth > 16) return true;
  const std::uint64_t rawBytes = height * (1 + ceilDiv(width * depth * channels, 8));
  return rawBytes <= std::uint64_t{1032} * bytes.size();
}

bool gifHolds(std::string_view bytes) {
  if (bytes.size() < 10) return true;
  const std::uint64_t width = littleEndian(bytes, 6, 2), height = littleEndian(bytes, 8, 2);
  return width * height <= std::uint64_t{4096} * bytes.size();
}

bool bmpHolds(std::string_view bytes) {
  // The info header after the 14-byte file header: width, height (negative
  // for top-down rows), planes, bits per pixel, compression.
  if (bytes.size() < 34 || littleEndian(bytes, 14, 4) < 40) return true;
  const std::uint64_t compression = littleEndian(bytes, 30, 4);
  if (compression != 1 && compression != 2) return true;  // run-length coded only
  const auto width = static_cast<std::int32_t>(littleEndian(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))) *
                               static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  return pixels <= std::uint64_t{128} * bytes.size();
}

}  // namespace

bool holdsWhatItDeclares(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8")) return jpegHolds(bytes);
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return pngHolds(bytes);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return gifHolds(bytes);
  if (bytes.starts_with("BM")) return bmpHolds(bytes);
  return true;
}

}  // namespace lexiren::codecs
