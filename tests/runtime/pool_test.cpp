// avgpool and maxpool: a window of a kernel's size at a stride, no padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

TEST(Pool, AverageAndMaximumOverAWindow) {
  const Tensor input = randomTensor(13, 7, 333, 7);
  auto pooled = [&](bool maximum, int k, int s) {
    // Only windows that fit whole count: 7 by 333 with kernel 3 and stride 2 gives 3 by 166, the
    // last window ending at row 6 and column 332.
    Tensor out(13, (input.h - k) / s + 1, (input.w - k) / s + 1);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x)
        for (int c = 0; c < 13; ++c) {
          // The maximum starts far below the inputs, which lie between -1 and 1.
          double acc = maximum ? -1e30 : 0;
          for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx) {
              const float v = input.at(y * s + ky, x * s + kx, c);
              acc = maximum ? std::max(acc, double(v)) : acc + v;
            }
          // Without padding each window holds k * k values, so the average divides by 9 at the
          // edges too.
          out.at(y, x, c) = float(maximum ? acc : acc / (k * k));
        }
    return out;
  };
  for (const bool maximum : {false, true}) {
    ProgramWriter program(13);
    program.add({{"op", maximum ? "maxpool" : "avgpool"}, {"in", 0}, {"kernel", {3, 3}}, {"stride", {2, 2}}});
    expectMatches(program, input, pooled(maximum, 3, 2), maximum ? "maxpool" : "avgpool");
  }
}

}  // namespace
}  // namespace lexiren::testing
