// conv: direct, grouped, pointwise and along-a-row convolutions with their functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// Checks the runtime's convolutions against a plain loop. Each case gives a shape and its
// functions; the test writes a one-op program from it, computes the expected tensor from the same
// weights, bias and input, applies the functions to that, and hands both to the harness to
// compare. Kernel height and vertical padding are worked out once for the loop and once for the
// program, so a change to one needs the same change to the other.
struct ConvCase {
  int in, out, kernel, stride, pad, group, height, width;
  json post;
  bool alongRow = false;  // a kernel one pixel high, padded at the sides only
};

// Weights are read as [out][in / group][kernel height][kernel width], the shape the test gives the
// program. Both channel counts must be multiples of the group, as the divisions below drop
// remainders.
Tensor naiveConv(const Tensor& in, const std::vector<float>& w, const std::vector<float>& bias, const ConvCase& k) {
  const int kh = k.alongRow ? 1 : k.kernel, padY = k.alongRow ? 0 : k.pad;
  // A last window that does not fit is dropped: 12 pixels with kernel 5, stride 2 and pad 1 give
  // (12 + 2 - 5) / 2 + 1 = 5.
  const int oh = (in.h + 2 * padY - kh) / k.stride + 1, ow = (in.w + 2 * k.pad - k.kernel) / k.stride + 1;
  const int perGroupIn = k.in / k.group, perGroupOut = k.out / k.group;
  Tensor out(k.out, oh, ow);
  for (int o = 0; o < k.out; ++o) {
    // With 13 channels in 13 groups, output o reads input channel o alone.
    const int g = o / perGroupOut;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        double sum = bias[o];
        for (int c = 0; c < perGroupIn; ++c)
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < k.kernel; ++kx) {
              const int iy = y * k.stride - padY + ky, ix = x * k.stride - k.pad + kx;
              // Padding counts as zeros, so its terms are skipped: over a row of 2, a kernel of 5
              // padded by 2 starts at -2 and keeps only two of its five pixels.
              if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w) continue;
              sum += double(w[((std::size_t(o) * perGroupIn + c) * kh + ky) * k.kernel + kx]) *
                     in.at(iy, ix, g * perGroupIn + c);
            }
        out.at(y, x, o) = float(sum);
      }
  }
  return out;
}

TEST(Conv, DirectGroupedPointwiseAndAlongARowWithTheirFunctions) {
  const json hardswish = json::array({{{"kind", "hardswish"}}});
  // The order matters: 3 becomes 1.1 in the linear step and only then is cut to 1.
  const json hardSigmoid = json::array({{{"kind", "linear"}, {"alpha", 0.2}, {"beta", 0.5}},
                                        {{"kind", "clip"}, {"alpha", 0.0}, {"beta", 1.0}}});
  const ConvCase cases[] = {
      {13, 127, 3, 1, 1, 1, 5, 7, json::array({{{"kind", "relu"}}})},
      {40, 21, 3, 2, 1, 1, 9, 11, json::array({{{"kind", "relu"}}})},  // dense over many channels: reordered
      {13, 13, 3, 2, 1, 13, 9, 333, hardswish},                        // depthwise, stride 2
      {13, 127, 1, 1, 0, 1, 3, 333, hardSigmoid},                      // a product of 999 rows, shared out
      {127, 13, 1, 1, 0, 1, 1, 7, json::array({{{"kind", "swish"}, {"alpha", 1.0}}})},  // few rows
      {3, 13, 5, 1, 2, 1, 1, 1, json::array()},                         // one pixel
      // Along a row one pixel high: windows cut at both ends, strided,
      // wider than the row, and many channels to few outputs.
      {7, 5, 3, 1, 1, 1, 1, 9, hardswish, true},
      {6, 4, 5, 2, 1, 1, 1, 12, json::array(), true},
      {5, 3, 5, 1, 2, 1, 1, 2, json::array({{{"kind", "relu"}}}), true},
      {480, 60, 3, 1, 1, 1, 1, 61, hardswish, true},
      {64, 130, 3, 1, 1, 1, 1, 300, json::array(), true},  // a product of 300 rows, shared out
  };
  for (const ConvCase& k : cases) {
    ProgramWriter program(k.in);
    const int kh = k.alongRow ? 1 : k.kernel, padY = k.alongRow ? 0 : k.pad;
    const auto w = randomValues(std::size_t(k.out) * (k.in / k.group) * kh * k.kernel, 1);
    const auto bias = randomValues(std::size_t(k.out), 2);
    program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(w, {k.out, k.in / k.group, kh, k.kernel})},
                 {"bias", program.weights(bias, {k.out})}, {"stride", {k.stride, k.stride}},
                 {"pad", {padY, k.pad, padY, k.pad}}, {"group", k.group}, {"post", k.post}});
    const Tensor input = randomTensor(k.in, k.height, k.width, 3);
    Tensor expected = naiveConv(input, w, bias, k);
    // The functions come after the bias, which naiveConv has already added.
    applyPost(k.post, expected);
    expectMatches(program, input, expected,
                  std::string("conv ") + std::to_string(k.in) + "->" + std::to_string(k.out) + " k" +
                      std::to_string(k.kernel) + (k.alongRow ? " along a row" : "") + " g" + std::to_string(k.group) + " at " +
                      std::to_string(k.width));
  }
}

}  // namespace
}  // namespace lexiren::testing
