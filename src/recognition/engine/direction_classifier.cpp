/*
 * Decides from a few wide text lines whether an image stands on its head. The widest horizontal
 * boxes are cropped and the network gives each a probability of 180 degrees; the mean and the
 * number of sure lines then settle the vote. In doubt, the most suspicious lines are handed back
 * to be read both ways, and turnedHalfway gives the boxes as they lie in the turned image.
 */
#include "recognition/engine/direction_classifier.h"

#include <algorithm>
#include <cmath>

#include "recognition/engine/line_crop.h"
#include "recognition/engine/network_input.h"

namespace lexiren::engine {

DirectionClassifier::DirectionClassifier(FusedNetwork network, DirectionSettings settings)
    : network_(std::move(network)), settings_(settings) {}

float DirectionClassifier::upsideDownProbability(const cv::Mat& line) {
  // Keeps the line's proportions at the network's height: a 100x50 line becomes 96 wide at height
  // 48, while a 300x50 one would need 288 and is squeezed into 192.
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
  std::vector<std::pair<float, const Quad*>> turned;  // each line's probability of 180 degrees
  for (std::size_t i = 0; i < count; ++i) {
    const cv::Mat line = uprightCrop(image, *horizontal[i], 0, std::numeric_limits<double>::infinity());
    // An empty crop votes for upright and still counts in the mean.
    const float p = line.empty() ? 0.0f : upsideDownProbability(line);
    sum += p;
    turned.emplace_back(p, horizontal[i]);
  }
  std::stable_sort(turned.begin(), turned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto sure = static_cast<std::size_t>(std::count_if(turned.begin(), turned.end(), [&](const auto& t) {
    return t.first >= settings_.surelyTurned;
  }));
  if (sure == 0 && sum / count < settings_.surelyUpright) return {};
  // With 8 lines and a share of 0.75, 6 must be sure; with 3 lines all 3 must, as 2 is below 2.25.
  if (static_cast<double>(sure) >= settings_.agreeing * static_cast<double>(count)) return {DirectionVote::upsideDown, {}};
  DirectionVote vote{DirectionVote::doubtful, {}};
  for (std::size_t i = 0; i < std::min(turned.size(), static_cast<std::size_t>(settings_.readBothWays)); ++i) {
    vote.lines.push_back(*turned[i].second);
  }
  return vote;
}

std::vector<Quad> turnedHalfway(const std::vector<Quad>& boxes, const cv::Size& size) {
  auto turned = [&](const cv::Point2f& p) { return cv::Point2f(size.width - p.x, size.height - p.y); };
  std::vector<Quad> result;
  // Corner 2 becomes corner 0, so each box starts at the turned text's own first corner.
  for (const Quad& q : boxes) result.push_back({turned(q[2]), turned(q[3]), turned(q[0]), turned(q[1])});
  return result;
}

}  // namespace lexiren::engine
