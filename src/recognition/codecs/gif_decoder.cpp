/*
 * Decodes the first image of a GIF held in memory into a BGR matrix. giflib pulls its input
 * through a callback that eats a string view from the front, and the records are walked in file
 * order. Extensions ahead of the image can set its transparent index, and the first image
 * descriptor ends the walk with a painted screen. An error from giflib gives an empty matrix, so a
 * partly painted screen is never returned.
 */
#include "recognition/codecs/gif_decoder.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lexiren::codecs {

namespace {

struct Reader {
  std::string_view bytes;
};

// Hands over at most what is left: with 10 bytes left and 16 asked for, it copies 10 and returns
// 10, and the next call returns 0. giflib takes a short count as a read error. A negative count
// becomes 0 before the cast to an unsigned size.
int readBytes(GifFileType* file, GifByteType* buffer, int count) {
  auto* reader = static_cast<Reader*>(file->UserData);
  const auto taken = std::min(static_cast<std::size_t>(std::max(count, 0)), reader->bytes.size());
  std::memcpy(buffer, reader->bytes.data(), taken);
  reader->bytes.remove_prefix(taken);
  return static_cast<int>(taken);
}

struct Closer {
  void operator()(GifFileType* file) const {
    int ignored = 0;
    DGifCloseFile(file, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, Closer>;

// The rows of an interlaced frame come in four passes.
std::vector<int> rowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9.
  constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

}  // namespace

bool isGif(std::string_view bytes) { return bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a"; }

cv::Mat decodeGif(std::string_view bytes, std::uint64_t maxPixels) {
  Reader reader{bytes};
  int error = 0;
  GifFile file(DGifOpen(&reader, readBytes, &error));
  if (!file || file->SWidth <= 0 || file->SHeight <= 0) return {};
  // Widened before multiplying so the product cannot overflow an int, and checked before the
  // screen is allocated.
  if (static_cast<std::uint64_t>(file->SWidth) * static_cast<std::uint64_t>(file->SHeight) > maxPixels) return {};
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file.get(), &record) == GIF_ERROR) return {};
    if (record == TERMINATE_RECORD_TYPE) return {};
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(file.get(), &code, &block) == GIF_ERROR) return {};
      if (code == GRAPHICS_EXT_FUNC_CODE && block) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      // The remaining sub-blocks must be read to the end before giflib can find the next record.
      while (block) {
        if (DGifGetExtensionNext(file.get(), &block) == GIF_ERROR) return {};
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(file.get()) == GIF_ERROR) return {};
    const GifImageDesc& frame = file->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : file->SColorMap;
    if (!colours || frame.Width <= 0 || frame.Height <= 0) return {};
    cv::Mat screen(file->SHeight, file->SWidth, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (int y : rowOrder(frame.Height, frame.Interlace)) {
      // Rows outside the screen are read too, because the compressed data can only be decoded in
      // sequence.
      if (DGifGetLine(file.get(), line.data(), frame.Width) == GIF_ERROR) return {};
      const int row = frame.Top + y;
      if (row < 0 || row >= screen.rows) continue;
      auto* pixels = screen.ptr<cv::Vec3b>(row);
      for (int x = 0; x < frame.Width; ++x) {
        const int column = frame.Left + x;
        const int index = line[static_cast<std::size_t>(x)];
        if (column < 0 || column >= screen.cols || index == transparent || index >= colours->ColorCount) continue;
        const GifColorType& colour = colours->Colors[index];
        pixels[column] = {colour.Blue, colour.Green, colour.Red};
      }
    }
    return screen;
  }
}

}  // namespace lexiren::codecs
