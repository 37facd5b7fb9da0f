// Boxes by the height they stand at, so that those near a row or a line
// are found without going through the whole page: a dense screen holds
// thousands of boxes.
#pragma once

#include <cstddef>
#include <vector>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

class BoxesByHeight {
 public:
  // The boxes must outlive the index.
  explicit BoxesByHeight(const std::vector<PlacedBox>& boxes);

  const PlacedBox& operator[](std::size_t k) const { return boxes_[k]; }

  // The boxes whose upright bounds reach into the band from top to bottom,
  // in the boxes' own order.
  std::vector<std::size_t> reaching(float top, float bottom) const;

 private:
  const std::vector<PlacedBox>& boxes_;
  std::vector<std::size_t> byTop_;
  std::vector<float> tops_;
  float highest_ = 0;
};

}  // namespace lexiren::engine
