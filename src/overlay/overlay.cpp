#include "overlay/overlay.h"

#include <algorithm>
#include <array>
#include <optional>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "host/host.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

using Json = nlohmann::json;
using Outline = std::array<cv::Point2d, 4>;

const cv::Scalar kRed(0, 0, 255);  // BGR

const std::array<const char*, 4> kCorners = {"topLeft", "topRight", "bottomRight", "bottomLeft"};

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// A PNG text chunk's keyword, a zero byte and its text.
constexpr std::string_view kOwnMark("Software\0lexiren", 16);
// The signature, then the header chunk: length, type, 13 bytes, checksum.
constexpr std::size_t kAfterHeaderChunk = 8 + 4 + 4 + 13 + 4;

std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The PNG with a text chunk naming lexiren as its software, just after its
// header chunk, where readers of the mark find it without reading further.
std::string markedAsOwn(const std::vector<uchar>& png) {
  std::string bytes(png.begin(), png.end());
  if (bytes.size() < kAfterHeaderChunk || !bytes.starts_with(kPngSignature) || bytes.compare(12, 4, "IHDR") != 0) {
    return bytes;
  }
  std::string chunk = bigEndian32(static_cast<std::uint32_t>(kOwnMark.size())) + "tEXt" + std::string(kOwnMark);
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  chunk += bigEndian32(static_cast<std::uint32_t>(crc));
  bytes.insert(kAfterHeaderChunk, chunk);
  return bytes;
}

cv::Mat loadSource(const std::string& source, const std::string& imagePath) {
  try {
    return loadImage(source);
  } catch (const OCRError&) {
    throw OCRError::imageLoadFailed(imagePath);
  }
}

const Json& observationsOf(const Json& document) {
  if (!document.is_object()) throw OCRError::jsonParsingFailed();
  auto found = document.find("observations");
  if (found == document.end() || !found->is_array()) throw OCRError::jsonParsingFailed();
  for (const Json& observation : *found) {
    if (!observation.is_object()) throw OCRError::jsonParsingFailed();
  }
  return *found;
}

// The four corners of an observation's "quad", or none when it has no quad
// of the right shape: an object of objects of numbers, with all four corners
// and both coordinates.
std::optional<Outline> outlineOf(const Json& observation) {
  auto quad = observation.find("quad");
  if (quad == observation.end() || !quad->is_object()) return std::nullopt;
  for (const Json& corner : *quad) {
    if (!corner.is_object()) return std::nullopt;
    for (const Json& coordinate : corner) {
      if (!coordinate.is_number()) return std::nullopt;
    }
  }
  Outline outline;
  for (std::size_t i = 0; i < kCorners.size(); ++i) {
    auto corner = quad->find(kCorners[i]);
    if (corner == quad->end() || !corner->contains("x") || !corner->contains("y")) return std::nullopt;
    outline[i] = {corner->at("x").get<double>(), corner->at("y").get<double>()};
  }
  return outline;
}

// A document point on the raster, whose rows grow downward: column x * w,
// row y * h, kept inside the picture so that border outlines show.
cv::Point toPixel(const cv::Point2d& point, const cv::Size& size) {
  auto place = [](double fraction, int length) {
    double scaled = fraction * length;
    if (!(scaled >= 0)) return 0;
    return static_cast<int>(std::min(scaled, static_cast<double>(length - 1)));
  };
  return {place(point.x, size.width), place(point.y, size.height)};
}

void strokeOutline(cv::Mat& canvas, const Outline& outline) {
  std::vector<cv::Point> path;
  for (const auto& corner : outline) path.push_back(toPixel(corner, canvas.size()));
  cv::polylines(canvas, path, /*isClosed=*/true, kRed, 1, cv::LINE_8);
}

// The overlay's PNG bytes: the image read from `source` (reports name
// `imagePath`) with the document's quadrilaterals outlined.
std::string overlayBytes(const std::string& source, const std::string& imagePath, const std::string& jsonResult) {
  cv::Mat canvas = loadSource(source, imagePath);
  if (!host::isValidUtf8(jsonResult)) throw OCRError::jsonParsingFailed();
  const Json document = host::parseJson(jsonResult);
  for (const Json& observation : observationsOf(document)) {
    if (auto outline = outlineOf(observation)) strokeOutline(canvas, *outline);
  }
  const std::vector<uchar> png = encodePng(canvas);
  if (png.empty()) throw OCRError::imageConversionFailed(overlayPath(imagePath));
  return markedAsOwn(png);
}

}  // namespace

bool isOwnOverlay(const std::string& path) {
  std::string head;
  try {
    head = host::InputFile(path).readStart(4096);
  } catch (const std::exception&) {
    return false;
  }
  const std::vector<PngChunk> chunks = pngChunksBeforeImageData(head);
  return std::any_of(chunks.begin(), chunks.end(),
                     [](const PngChunk& c) { return c.type == "tEXt" && c.data == kOwnMark; });
}

std::string overlayPath(const std::string& imagePath) {
  return host::deletingPathExtension(imagePath) + "_boxes.png";
}

void drawDebugImage(const std::string& imagePath, const std::string& jsonResult, std::ostream& out) {
  const std::string target = overlayPath(imagePath);
  try {
    // Atomic like every file lexiren writes: a link or FIFO planted at the
    // path is replaced, not written through, and a failure keeps the old file.
    const std::string bytes = overlayBytes(imagePath, imagePath, jsonResult);
    // A copy of the image: no more readable than the image itself.
    host::writeFileAtomically(target, bytes, host::permissionsOf(imagePath) & 0666);
  } catch (...) {
    rethrowNamingImage("draw the debug overlay of", imagePath);
  }
  out << "Debug image saved to: " << target << '\n';
}

void drawDebugImage(const host::Folder& root, const std::string& imageDir, const std::string& relativePath,
                    const std::string& jsonResult, std::ostream& out) {
  const std::string imagePath = host::appendingPathComponent(imageDir, relativePath);
  const std::string target = overlayPath(imagePath);
  try {
    if (!root.isAt(imageDir)) {
      throw host::SystemError("Cannot open the folder " + host::quotedForReport(imageDir) +
                              ": it is no longer the folder the batch began in");
    }
    const std::size_t slash = relativePath.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "" : relativePath.substr(0, slash);
    const host::Folder folder(root, imageDir, folderPath);
    const std::string name = relativePath.substr(slash + 1);
    // Read and written through the one open folder: a folder swapped for a
    // link since the tree was listed fails here, and nothing is written
    // wherever the link leads.
    const std::string bytes = overlayBytes(folder.pathOf(name), imagePath, jsonResult);
    // A copy of the image (a private one behind a link too): no more
    // readable than the image itself.
    host::writeFileAtomically(folder, host::lastPathComponent(overlayPath(name)), bytes, target,
                              host::permissionsOf(folder.pathOf(name)) & 0666);
  } catch (...) {
    rethrowNamingImage("draw the debug overlay of", imagePath);
  }
  out << "Debug image saved to: " << target << '\n';
}

}  // namespace lexiren
