// mean: one pixel, each channel's mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// The sum over all 7 * 333 = 2331 pixels is kept in double, so that rounding in the reference
// stays far below the tolerance. The result is one pixel, hence one row of 13 columns.
TEST(Mean, EachChannelsMeanOverTheImage) {
  const Tensor input = randomTensor(13, 7, 333, 7);
  {
    ProgramWriter program(13);
    program.add({{"op", "mean"}, {"in", 0}});
    Tensor expected(13, 1, 1);
    for (int c = 0; c < 13; ++c) {
      double sum = 0;
      for (int y = 0; y < input.h; ++y)
        for (int x = 0; x < input.w; ++x) sum += input.at(y, x, c);
      expected.at(0, 0, c) = float(sum / (input.h * input.w));
    }
    expectMatches(program, input, expected, "mean");
  }
}

}  // namespace
}  // namespace lexiren::testing
