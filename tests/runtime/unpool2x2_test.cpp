// unpool2x2: a 2x2 transposed convolution of stride 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

TEST(Unpool2x2, TwoByTwoTransposedConvolutionWithAFunction) {
  // Both channel counts and the width are odd in either case, so blocks of 2, 4, 8 or 16 leave a
  // remainder to handle.
  for (const auto [cin, cout, height, width] : {std::array{13, 7, 3, 5}, std::array{127, 13, 2, 333}}) {
    ProgramWriter program(cin);
    const auto w = randomValues(std::size_t(2) * cin * 2 * cout, 4);  // [dy, c, (dx, o)]
    const auto bias = randomValues(std::size_t(2) * cout, 5);         // [(dx, o)]
    program.add({{"op", "unpool2x2"}, {"in", 0}, {"weights", program.weights(w, {2, cin, 2 * cout})},
                 {"bias", program.weights(bias, {2 * cout})}, {"post", json::array({{{"kind", "relu"}}})}});
    const Tensor input = randomTensor(cin, height, width, 6);
    Tensor expected(cout, 2 * height, 2 * width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            for (int o = 0; o < cout; ++o) {
              // The stride equals the kernel's size, so an output pixel comes from one input pixel
              // and neighbours never add up. The bias differs between dx 0 and 1, not between dy 0
              // and 1.
              double sum = bias[std::size_t(dx) * cout + o];
              // The weights' flat index, with cin 13 and cout 7: dy 1, c 2, dx 1, o 3 is (13 + 2)
              // * 14 + 7 + 3 = 220.
              for (int c = 0; c < cin; ++c)
                sum += double(w[(std::size_t(dy) * cin + c) * 2 * cout + dx * cout + o]) * input.at(y, x, c);
              expected.at(2 * y + dy, 2 * x + dx, o) = std::max(0.0f, float(sum));
            }
    expectMatches(program, input, expected, std::string("unpool2x2 ") + std::to_string(cin) + " at " +
                                                       std::to_string(width));
  }
}

}  // namespace
}  // namespace lexiren::testing
