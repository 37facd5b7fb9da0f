#include "overlay/overlay.h"

#include <algorithm>
#include <array>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

using Json = nlohmann::json;
using Outline = std::array<cv::Point2d, 4>;

const cv::Scalar kRed(0, 0, 255);  // BGR

const std::array<const char*, 4> kCorners = {"topLeft", "topRight", "bottomRight", "bottomLeft"};

cv::Mat loadSource(const std::string& imagePath) {
  try {
    return loadImage(imagePath);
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

// Draws the overlay and writes it; returns its path.
std::string drawAndSave(const std::string& imagePath, const std::string& jsonResult) {
  cv::Mat canvas = loadSource(imagePath);
  if (!host::isValidUtf8(jsonResult)) throw OCRError::jsonParsingFailed();
  const Json document = host::parseJson(jsonResult);
  for (const Json& observation : observationsOf(document)) {
    if (auto outline = outlineOf(observation)) strokeOutline(canvas, *outline);
  }
  const std::string target = overlayPath(imagePath);
  const std::vector<uchar> png = encodePng(canvas);
  if (png.empty()) throw OCRError::imageConversionFailed(target);
  // Atomic like every file lexiren writes: a link or FIFO planted at the
  // path is replaced, not written through, and a failure keeps the old file.
  host::writeFileAtomically(target, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return target;
}

}  // namespace

std::string overlayPath(const std::string& imagePath) {
  return host::deletingPathExtension(imagePath) + "_boxes.png";
}

void drawDebugImage(const std::string& imagePath, const std::string& jsonResult, std::ostream& out) {
  std::string target;
  try {
    target = drawAndSave(imagePath, jsonResult);
  } catch (...) {
    rethrowNamingImage("draw the debug overlay of", imagePath);
  }
  out << "Debug image saved to: " << target << '\n';
}

}  // namespace lexiren
