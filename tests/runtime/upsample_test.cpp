// upsample: nearest neighbour, by whole factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

TEST(Upsample, EachPixelRepeated) {
  const Tensor input = randomTensor(13, 7, 333, 7);
  {
    ProgramWriter program(13);
    program.add({{"op", "upsample"}, {"in", 0}, {"factor", {2, 3}}});
    Tensor expected(13, input.h * 2, input.w * 3);
    // Integer division finds the source: with factors 2 and 3, output row 5, column 7 reads input
    // row 2, column 2. The 7 x 333 input becomes 14 x 999.
    for (int y = 0; y < expected.h; ++y)
      for (int x = 0; x < expected.w; ++x)
        for (int c = 0; c < 13; ++c) expected.at(y, x, c) = input.at(y / 2, x / 3, c);
    expectMatches(program, input, expected, "upsample");
  }
}

}  // namespace
}  // namespace lexiren::testing
