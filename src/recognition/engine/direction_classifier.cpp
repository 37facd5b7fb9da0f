#include "recognition/engine/direction_classifier.h"

#include <algorithm>
#include <cmath>

#include "recognition/engine/line_crop.h"
#include "recognition/engine/network_input.h"

namespace lexiren::engine {

DirectionClassifier::DirectionClassifier(FusedNetwork network, DirectionSettings settings)
    : network_(std::move(network)), settings_(settings) {}

float DirectionClassifier::upsideDownProbability(const cv::Mat& line) {
  const int width = std::clamp(static_cast<int>(std::ceil(settings_.height * double(line.cols) / line.rows)), 1,
                               settings_.width);
  return network_.forward(lineInput(line, cv::Size(width, settings_.height), settings_.width)).at<float>(0, 1);
}

DirectionVote DirectionClassifier::vote(const cv::Mat& image, const std::vector<Quad>& boxes) {
  std::vector<const Quad*> horizontal;
  for (const Quad& box : boxes) {
    if (distance(box[0], box[1]) >= distance(box[0], box[3])) horizontal.push_back(&box);
  }
  const std::size_t count = std::min(horizontal.size(), static_cast<std::size_t>(settings_.sampledLines));
  if (count == 0) return {};
  std::partial_sort(horizontal.begin(), horizontal.begin() + count, horizontal.end(), [](const Quad* a, const Quad* b) {
    return distance((*a)[0], (*a)[1]) > distance((*b)[0], (*b)[1]);
  });
  double sum = 0;
  bool anyTurned = false;
  std::size_t sure = 0;
  DirectionVote vote{DirectionVote::doubtful, {}};
  for (std::size_t i = 0; i < count; ++i) {
    vote.lines.push_back(*horizontal[i]);
    const cv::Mat line = uprightCrop(image, *horizontal[i], 0, std::numeric_limits<double>::infinity());
    if (line.empty()) continue;
    const float p = upsideDownProbability(line);
    sum += p;
    anyTurned = anyTurned || p > 0.5f;
    if (p >= settings_.surelyTurned) ++sure;
  }
  if (!anyTurned && sum / count < settings_.surelyUpright) return {};
  if (static_cast<double>(sure) >= settings_.agreeing * static_cast<double>(count)) return {DirectionVote::upsideDown, {}};
  return vote;
}

std::vector<Quad> turnedHalfway(const std::vector<Quad>& boxes, const cv::Size& size) {
  auto turned = [&](const cv::Point2f& p) { return cv::Point2f(size.width - p.x, size.height - p.y); };
  std::vector<Quad> result;
  for (const Quad& q : boxes) result.push_back({turned(q[2]), turned(q[3]), turned(q[0]), turned(q[1])});
  return result;
}

}  // namespace lexiren::engine
