// The order in which a person reads the text boxes of an image.
#pragma once

#include <vector>

#include "recognition/engine/quad.h"

namespace lexiren::engine {

// Top to bottom, then left to right within a line's height.
void sortIntoReadingOrder(std::vector<Quad>& boxes);

}  // namespace lexiren::engine
