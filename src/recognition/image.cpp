#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/codecs/colour_decoders.h"
#include "recognition/codecs/declared_size.h"
#include "recognition/codecs/gif_decoder.h"
#include "recognition/codecs/image_codecs.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

// Enough for every signature the decoders look for.
constexpr std::size_t kSignatureBytes = 64;

cv::Mat toEightBit(const cv::Mat& image) {
  if (image.depth() == CV_8U) return image;
  cv::Mat converted;
  switch (image.depth()) {
    case CV_16U: image.convertTo(converted, CV_8U, 1.0 / 257.0); break;
    case CV_16S: image.convertTo(converted, CV_8U, 1.0 / 128.0, 128.0); break;
    case CV_32F:
    case CV_64F: image.convertTo(converted, CV_8U, 255.0); break;
    default: image.convertTo(converted, CV_8U); break;
  }
  return converted;
}

// BGRA over a white background, so dark text on transparency stays readable.
cv::Mat compositeOverWhite(const cv::Mat& bgra) {
  cv::Mat result(bgra.size(), CV_8UC3);
  for (int row = 0; row < bgra.rows; ++row) {
    const auto* source = bgra.ptr<cv::Vec4b>(row);
    auto* target = result.ptr<cv::Vec3b>(row);
    for (int col = 0; col < bgra.cols; ++col) {
      const int alpha = source[col][3];
      for (int channel = 0; channel < 3; ++channel) {
        target[col][channel] =
            static_cast<uchar>((source[col][channel] * alpha + 255 * (255 - alpha) + 127) / 255);
      }
    }
  }
  return result;
}

cv::Mat toBgr(const cv::Mat& decoded) {
  cv::Mat image = toEightBit(decoded);
  switch (image.channels()) {
    case 1: {
      cv::Mat bgr;
      cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
      return bgr;
    }
    case 2: {  // grey with alpha
      std::vector<cv::Mat> planes;
      cv::split(image, planes);
      cv::Mat bgra;
      cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, bgra);
      return compositeOverWhite(bgra);
    }
    case 4: return compositeOverWhite(image);
    default: return image;
  }
}

// Whether the bytes are an image the decoders can give as 8-bit colour
// directly, with the same pixels as decoding it unchanged and converting
// after: a JPEG, or a PNG of 8-bit grey or colour, or of 1-bit grey (its
// bits become 0 and 255 either way), without transparency. A grey scan
// then never exists twice, as grey and as colour (a 20000 x 20000 page:
// 1.2 GB, not 1.6).
bool decodesAsColour(std::string_view bytes) {
  if (codecs::isJpeg(bytes)) return true;
  const std::vector<PngChunk> chunks = pngChunksBeforeImageData(bytes);
  if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() < 13) return false;
  const int depth = static_cast<unsigned char>(chunks[0].data[8]);
  const int colourType = static_cast<unsigned char>(chunks[0].data[9]);
  const bool eightBit = depth == 8 && (colourType == 0 || colourType == 2);
  const bool bilevel = depth == 1 && colourType == 0;
  if (!eightBit && !bilevel) return false;
  // A tRNS chunk would make one colour transparent.
  return std::none_of(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "tRNS"; });
}

// The image decoded from its bytes, or, for a format the codecs read only
// from a file, from the open file itself; empty when neither works.
cv::Mat decodeImage(std::string& bytes, const host::InputFile& file) {
  const bool colour = decodesAsColour(bytes);
  if (colour) {
    cv::Mat direct = codecs::isJpeg(bytes) ? codecs::decodeJpegInColour(bytes, kMaxImagePixels)
                                           : codecs::decodePngInColour(bytes, kMaxImagePixels);
    if (!direct.empty()) return direct;
  }
  // As stored: a photo's EXIF orientation is not applied.
  const int flags = colour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
  cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
  cv::Mat decoded = codecs::decode(buffer, flags);
  if (decoded.empty()) decoded = codecs::decodeFile(file.descriptorPath(), flags);
  return decoded;
}

}  // namespace

cv::Mat loadImage(const std::string& path) {
  if (path.empty()) throw OCRError::imageLoadFailed(path);
  std::optional<host::InputFile> file;
  std::string bytes;
  bool gif = false, known = false;
  try {
    file.emplace(path);
    // Known from its first bytes before the rest is read: a sparse file of
    // 1 GiB of zeros named .png was read whole first (1.1 GB, up to 49 s).
    const std::string start = file->readStart(kSignatureBytes);
    gif = codecs::isGif(start);
    // Asked of the open file, so that the name cannot be swapped for a FIFO
    // meanwhile. PNG and JPEG are known from their signatures, as the codecs
    // know them, without loading the codecs.
    known = gif || codecs::isPng(start) || codecs::isJpeg(start) ||
            (!start.empty() && codecs::haveImageReader(file->descriptorPath()));
    if (known) bytes = file->read(kMaxImageFileBytes);
  } catch (const host::SystemError&) {
    throw OCRError::imageLoadFailed(path);
  }
  if (!known) throw OCRError::imageLoadFailed(path);
  // Refused, like an image over the pixel limit, before a decoder spends
  // memory and time on pixels the file cannot hold.
  if (!codecs::holdsWhatItDeclares(bytes)) throw OCRError::imageConversionFailed(path);
  if (gif) {
    const cv::Mat frame = codecs::decodeGif(bytes, kMaxImagePixels);
    if (frame.empty()) throw OCRError::imageConversionFailed(path);
    return toBgr(frame);
  }
  cv::Mat decoded;
  try {
    decoded = decodeImage(bytes, *file);
  } catch (const cv::Exception& error) {
    if (error.code == cv::Error::StsNoMem) throw;  // the caller names the image
    throw OCRError::imageConversionFailed(path);
  }
  if (decoded.empty() || decoded.dims != 2) throw OCRError::imageConversionFailed(path);
  if (static_cast<std::uint64_t>(decoded.cols) * static_cast<std::uint64_t>(decoded.rows) > kMaxImagePixels) {
    throw OCRError::imageConversionFailed(path);
  }
  return toBgr(decoded);
}

std::vector<PngChunk> pngChunksBeforeImageData(std::string_view png) {
  std::vector<PngChunk> chunks;
  if (!codecs::isPng(png)) return chunks;
  // After the 8-byte signature, each chunk: its data's length (big-endian),
  // its type, the data, a checksum.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(png[at + i]);
    const std::string_view type = png.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    chunks.push_back({type, png.substr(at + 8, length)});
    if (length > png.size() - at - 8) break;
    at += 12 + length;
  }
  return chunks;
}

void setImageCodecSettings() {
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxImagePixels).c_str(), 1);
  // The codecs copy the bytes of a format they cannot decode from memory
  // (Sun raster, PFM, Radiance HDR) into a temporary file, and leave the
  // copy of a private image behind in a shared folder when the decoding
  // fails or the process is killed. Their temporary folder is one that
  // cannot exist, so no copy is ever made; loadImage reads such formats
  // from the image file itself.
  ::setenv("OPENCV_TEMP_PATH", "/dev/null/lexiren-never-copies-images", 1);
}

std::vector<uchar> encodePng(const cv::Mat& image) {
  std::vector<uchar> png;
  try {
    if (!codecs::encode(".png", image, png)) png.clear();
  } catch (const cv::Exception& error) {
    if (error.code == cv::Error::StsNoMem) throw;
    png.clear();
  }
  return png;
}

}  // namespace lexiren
