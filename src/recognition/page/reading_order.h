// The order in which a person reads the text boxes of an image.
#pragma once

#include <vector>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

// A column of text top to bottom, then the next column; sections and table
// rows top to bottom; the boxes of one line left to right; vertical
// columns right to left.
// The boxes' indices in that order.
std::vector<std::size_t> readingOrder(const std::vector<Quad>& boxes);
void sortIntoReadingOrder(std::vector<Quad>& boxes);

}  // namespace lexiren::engine
