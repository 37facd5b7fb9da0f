/*
 * Sorts the boxes' indices once by upright top edge, then answers each band query with two binary
 * searches and a check of bottom edges.
 */
#include "recognition/page/boxes_by_height.h"

#include <algorithm>
#include <numeric>

namespace lexiren::engine {

BoxesByHeight::BoxesByHeight(const std::vector<PlacedBox>& boxes) : boxes_(boxes), byTop_(boxes.size()) {
  std::iota(byTop_.begin(), byTop_.end(), std::size_t{0});
  std::sort(byTop_.begin(), byTop_.end(), [&](std::size_t a, std::size_t b) { return boxes[a].bounds.y < boxes[b].bounds.y; });
  for (std::size_t k : byTop_) {
    tops_.push_back(boxes[k].bounds.y);
    // The tallest upright extent, not PlacedBox::height, which is measured across the line.
    highest_ = std::max(highest_, boxes[k].bounds.height);
  }
}

std::vector<std::size_t> BoxesByHeight::reaching(float top, float bottom) const {
  // With a tallest box of 40 and a band from 100 to 120, a top above 60 cannot reach the band.
  const auto from = std::lower_bound(tops_.begin(), tops_.end(), top - highest_);
  const auto to = std::upper_bound(tops_.begin(), tops_.end(), bottom);
  std::vector<std::size_t> found;
  for (auto at = from; at != to; ++at) {
    const std::size_t k = byTop_[static_cast<std::size_t>(at - tops_.begin())];
    if (boxes_[k].bottom() >= top) found.push_back(k);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace lexiren::engine
