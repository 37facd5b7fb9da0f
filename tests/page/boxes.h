// Boxes for the page rules' tests.
#pragma once

#include "recognition/page/geometry.h"

namespace lexiren::testing {

// An upright box: its top-left corner, width and height.
inline engine::Quad box(float x, float y, float width, float height) {
  return {{{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}};
}

}  // namespace lexiren::testing
