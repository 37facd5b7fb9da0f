/*
 * Finds text boxes by sizing the image for the network, running it, and scaling the boxes of its
 * probability map back to image pixels. The input size follows from the image's dimensions and the
 * settings alone. Boxes are filtered only after scaling, since the limits for specks and low text
 * are in image pixels.
 */
#include "recognition/stages/text_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>

#include "recognition/stages/network_input.h"

namespace lexiren::engine {

namespace {

// Rounds to the nearest multiple but never to 0: with a stride of 32, 1080 becomes 34 * 32 = 1088
// and 10 becomes 32.
int roundToStride(double length, int stride) {
  return std::max(stride, static_cast<int>(std::lround(length / stride)) * stride);
}

// The bound of detectorInputSize (see text_detector.h).
bool fitsTransposedConvolution(const cv::Size& input) {
  // In 64 bits, as the product may itself pass the 32-bit limit it is compared with.
  const std::int64_t h = input.height, w = input.width;
  return (2 * h + w) * (h / 2) * (w / 2) < std::numeric_limits<std::int32_t>::max();
}

}  // namespace

cv::Size detectorInputSize(const cv::Size& image, const DetectorSettings& settings) {
  const double longest = std::max(image.width, image.height), shortest = std::min(image.width, image.height);
  const bool screen = image.width >= image.height && longest > settings.screenFrom && longest <= settings.screenSide;
  double scale = screen ? 1.0 : std::min(1.0, settings.sideLimit / longest);
  // Only raises the scale, and not above 1: with the default settings a 3000 x 300 strip goes from
  // 0.32 to 1, as 480 / 300 is capped.
  scale = std::max(scale, std::min(1.0, settings.stripSide / shortest));
  // Ends for extreme shapes too: shrinking brings both sides down to one stride, which is accepted
  // whatever the bound says.
  for (;; scale *= 0.95) {
    const cv::Size input(roundToStride(image.width * scale, settings.stride),
                         roundToStride(image.height * scale, settings.stride));
    if (fitsTransposedConvolution(input) || input == cv::Size(settings.stride, settings.stride)) return input;
  }
}

TextDetector::TextDetector(runtime::FusedNetwork network, DetectorSettings settings)
    : network_(std::move(network)), settings_(settings) {}

std::vector<Quad> TextDetector::detect(const cv::Mat& image) {
  const cv::Size inputSize = detectorInputSize(image.size(), settings_);
  const cv::Mat probability = network_.forwardView(pageInput(image, inputSize)).reshape(1, inputSize.height);
  std::vector<Quad> boxes = boxesFromProbabilityMap(probability, settings_.boxes);
  const float sx = float(image.cols) / probability.cols, sy = float(image.rows) / probability.rows;
  for (auto& box : boxes) {
    for (auto& p : box) {
      p.x = std::clamp(p.x * sx, 0.0f, float(image.cols));
      p.y = std::clamp(p.y * sy, 0.0f, float(image.rows));
    }
  }
  // A box this thin or thinner, in pixels, is a speck.
  constexpr double kSpeck = 3;
  std::erase_if(boxes, [&](const Quad& box) {
    const double width = distance(box[0], box[1]), height = distance(box[0], box[3]);
    const double shorterSide = std::min(image.rows, image.cols);
    return width <= kSpeck || height <= kSpeck || std::min(width, height) < settings_.minimumTextHeight * shorterSide;
  });
  return boxes;
}

}  // namespace lexiren::engine
