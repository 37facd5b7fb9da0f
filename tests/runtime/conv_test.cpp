// conv: direct, grouped and pointwise convolutions with their functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// One convolution and its input's size. `in` and `out` must be multiples of `group`; kernel,
// stride and pad hold for both directions.
struct ConvCase {
  int in, out, kernel, stride, pad, group, height, width;
  json post;
};

// The plain definition of a convolution, summed in double. Weights are stored [out][in /
// group][kernel][kernel], and the post-ops are left to the caller.
Tensor naiveConv(const Tensor& in, const std::vector<float>& w, const std::vector<float>& bias, const ConvCase& k) {
  // Only whole steps of the stride count: 9 by 11 pixels with kernel 3, stride 2 and pad 1 give (9
  // + 2 - 3) / 2 + 1 = 5 by 6.
  const int oh = (in.h + 2 * k.pad - k.kernel) / k.stride + 1, ow = (in.w + 2 * k.pad - k.kernel) / k.stride + 1;
  const int perGroupIn = k.in / k.group, perGroupOut = k.out / k.group;
  Tensor out(k.out, oh, ow);
  for (int o = 0; o < k.out; ++o) {
    // An output reads only its own group's inputs. With 13 channels in 13 groups, perGroupOut is
    // 1, so output o reads channel o alone.
    const int g = o / perGroupOut;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        double sum = bias[o];
        for (int c = 0; c < perGroupIn; ++c)
          for (int ky = 0; ky < k.kernel; ++ky)
            for (int kx = 0; kx < k.kernel; ++kx) {
              const int iy = y * k.stride - k.pad + ky, ix = x * k.stride - k.pad + kx;
              // Padding counts as zero, so a position outside the image adds nothing. In the
              // one-pixel case only the middle of the 5x5 kernel lands inside.
              if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w) continue;
              sum += double(w[((std::size_t(o) * perGroupIn + c) * k.kernel + ky) * k.kernel + kx]) *
                     in.at(iy, ix, g * perGroupIn + c);
            }
        out.at(y, x, o) = float(sum);
      }
  }
  return out;
}

TEST(Conv, DirectGroupedAndPointwiseWithTheirFunctions) {
  const json hardswish = json::array({{{"kind", "hardswish"}}});
  // Two post-ops in order: 3 becomes 0.2 * 3 + 0.5 = 1.1, then is clipped to 1.
  const json hardSigmoid = json::array({{{"kind", "linear"}, {"alpha", 0.2}, {"beta", 0.5}},
                                        {{"kind", "clip"}, {"alpha", 0.0}, {"beta", 1.0}}});
  const ConvCase cases[] = {
      {13, 127, 3, 1, 1, 1, 5, 7, json::array({{{"kind", "relu"}}})},
      {40, 21, 3, 2, 1, 1, 9, 11, json::array({{{"kind", "relu"}}})},  // dense over many channels: reordered
      {13, 13, 3, 2, 1, 13, 9, 333, hardswish},                        // depthwise, stride 2
      {13, 127, 1, 1, 0, 1, 3, 333, hardSigmoid},                      // a product of 999 rows, shared out
      {127, 13, 1, 1, 0, 1, 1, 7, json::array({{{"kind", "swish"}, {"alpha", 1.0}}})},  // few rows
      {3, 13, 5, 1, 2, 1, 1, 1, json::array()},                         // one pixel
  };
  for (const ConvCase& k : cases) {
    ProgramWriter program(k.in);
    const auto w = randomValues(std::size_t(k.out) * (k.in / k.group) * k.kernel * k.kernel, 1);
    const auto bias = randomValues(std::size_t(k.out), 2);
    program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(w, {k.out, k.in / k.group, k.kernel, k.kernel})},
                 {"bias", program.weights(bias, {k.out})}, {"stride", {k.stride, k.stride}},
                 {"pad", {k.pad, k.pad, k.pad, k.pad}}, {"group", k.group}, {"post", k.post}});
    const Tensor input = randomTensor(k.in, k.height, k.width, 3);
    Tensor expected = naiveConv(input, w, bias, k);
    // The functions apply to the finished sum, bias included, as the last step before the
    // comparison.
    applyPost(k.post, expected);
    expectMatches(program, input, expected,
                  std::string("conv ") + std::to_string(k.in) + "->" + std::to_string(k.out) + " k" +
                      std::to_string(k.kernel) + " g" + std::to_string(k.group) + " at " + std::to_string(k.width));
  }
}

}  // namespace
}  // namespace lexiren::testing
