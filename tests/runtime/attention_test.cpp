// attention and softmax: the reader's heads, then each step's
// probabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// The naive loop recomputes both ops in double. The 78 input channels are three groups (part's
// `which` 0, 1 and 2) of 2 heads by 13 values: groups 0 and 1 give the products, group 2 is what
// gets averaged.
TEST(Attention, PerHeadSoftmaxOfScaledProductsThenSoftmax) {
  const int heads = 2, dim = 13;
  for (const int steps : {1, 7, 333}) {
    ProgramWriter program(3 * heads * dim);
    const int sequence = program.add({{"op", "view"}, {"in", 0}});
    const int attended = program.add({{"op", "attention"}, {"in", sequence}, {"heads", heads}, {"dim", dim}, {"scale", 0.25}});
    program.add({{"op", "softmax"}, {"in", attended}});
    const Tensor input = randomTensor(3 * heads * dim, 1, steps, 16);
    Tensor expected(heads * dim, 1, steps);
    // Group first, then head, then value: which 1, h 1, d 0 is channel (1 * 2 + 1) * 13 = 39.
    auto part = [&](int which, int t, int h, int d) { return double(input.at(0, t, (which * heads + h) * dim + d)); };
    for (int h = 0; h < heads; ++h)
      for (int t = 0; t < steps; ++t) {
        std::vector<double> p(static_cast<std::size_t>(steps));
        double top = -1e30, total = 0;
        for (int s = 0; s < steps; ++s) {
          double dot = 0;
          for (int d = 0; d < dim; ++d) dot += part(0, t, h, d) * part(1, s, h, d);
          top = std::max(top, p[std::size_t(s)] = 0.25 * dot);
        }
        // Subtracting the largest product makes the greatest exponential 1, so none overflows; the
        // quotient by total is unchanged.
        for (double& v : p) total += v = std::exp(v - top);
        for (int d = 0; d < dim; ++d) {
          double sum = 0;
          for (int s = 0; s < steps; ++s) sum += p[std::size_t(s)] / total * part(2, s, h, d);
          expected.at(0, t, h * dim + d) = float(sum);
        }
      }
    // The second softmax runs over a step's 26 channels, both heads together. top and total must
    // be complete before the last loop overwrites the values they come from.
    for (int t = 0; t < steps; ++t) {
      double top = -1e30, total = 0;
      for (int c = 0; c < expected.c; ++c) top = std::max(top, double(expected.at(0, t, c)));
      for (int c = 0; c < expected.c; ++c) total += std::exp(expected.at(0, t, c) - top);
      for (int c = 0; c < expected.c; ++c) expected.at(0, t, c) = float(std::exp(expected.at(0, t, c) - top) / total);
    }
    expectMatches(program, input, expected, std::string("attention at ") + std::to_string(steps));
  }
}

}  // namespace
}  // namespace lexiren::testing
