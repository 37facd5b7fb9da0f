// concat: images' channels one after the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// Two images made from the input (a 1x1 convolution doubles it, a mean of
// that gives a one-pixel gate) joined by the op `kind`, against a loop.
void expectJoins(const std::string& kind) {
  // A 1x1 convolution makes a second image of the input's size, a mean a
  // one-pixel gate; both from the same input.
  const Tensor input = randomTensor(13, 3, 7, 8);
  const auto identity = [] {
    std::vector<float> w(13 * 13, 0.0f);
    for (int c = 0; c < 13; ++c) w[std::size_t(c) * 13 + c] = 2.0f;
    return w;
  }();
  {
    ProgramWriter program(13);
    const int doubled = program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(identity, {13, 13, 1, 1})},
                                     {"bias", program.weights(std::vector<float>(13, 0.0f), {13})}});
    if (kind == "add") program.add({{"op", "add"}, {"in", 0}, {"gate", doubled}});
    if (kind == "concat") program.add({{"op", "concat"}, {"inputs", {0, doubled, 0}}});
    if (kind == "scale_channels") {
      const int gate = program.add({{"op", "mean"}, {"in", doubled}});
      program.add({{"op", "scale_channels"}, {"in", 0}, {"gate", gate}});
    }
    Tensor expected(kind == "concat" ? 39 : 13, input.h, input.w);
    std::vector<double> mean(13, 0.0);
    for (int y = 0; y < input.h; ++y)
      for (int x = 0; x < input.w; ++x)
        for (int c = 0; c < 13; ++c) mean[std::size_t(c)] += 2.0 * input.at(y, x, c) / (input.h * input.w);
    for (int y = 0; y < input.h; ++y)
      for (int x = 0; x < input.w; ++x)
        for (int c = 0; c < 13; ++c) {
          const float v = input.at(y, x, c);
          if (kind == "add") expected.at(y, x, c) = 3 * v;
          if (kind == "scale_channels") expected.at(y, x, c) = float(v * mean[std::size_t(c)]);
          if (kind == "concat") expected.at(y, x, c) = v, expected.at(y, x, 13 + c) = 2 * v, expected.at(y, x, 26 + c) = v;
        }
    expectMatches(program, input, expected, kind);
  }
}

TEST(Concat, ChannelsOneAfterTheOther) { expectJoins("concat"); }

}  // namespace
}  // namespace lexiren::testing
