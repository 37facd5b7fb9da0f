#include "recognition/engine/reading_order.h"

#include <algorithm>
#include <cmath>

namespace lexiren::engine {

void sortIntoReadingOrder(std::vector<Quad>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const Quad& a, const Quad& b) {
    return a[0].y != b[0].y ? a[0].y < b[0].y : a[0].x < b[0].x;
  });
  // Boxes whose tops lie within half a line's height of each other share a
  // line, and a line reads left to right.
  auto height = [](const Quad& q) { return static_cast<float>(cv::norm(q[3] - q[0])); };
  for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j > 0; --j) {
      Quad& upper = boxes[j - 1];
      Quad& lower = boxes[j];
      const float sameLine = 0.5f * std::min(height(upper), height(lower));
      if (std::abs(lower[0].y - upper[0].y) < sameLine && lower[0].x < upper[0].x) {
        std::swap(upper, lower);
      } else {
        break;
      }
    }
  }
}

}  // namespace lexiren::engine
