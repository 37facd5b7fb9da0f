// linear, with view and layernorm around it: a sequence's product, a
// residual added in place, each step normalised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

// The program computes relu(x * w1 + b1) * w2 + b2 + x, then normalises each step. One step, a few
// and many are tried, since a product's rows are the steps.
TEST(Linear, AProductWithAFunctionAResidualInPlaceAndALayerNormAfter) {
  for (const int steps : {1, 7, 333}) {
    // 127 is no multiple of 4, 8 or 16, so a row does not fill whole vectors of floats.
    const int channels = 127;
    ProgramWriter program(channels);
    // The view turns the input image into the sequence that both the first product and the copy
    // read.
    const int sequence = program.add({{"op", "view"}, {"in", 0}});
    const auto w1 = randomValues(std::size_t(channels) * 13, 9), b1 = randomValues(13, 10);
    const auto w2 = randomValues(13 * std::size_t(channels), 11), b2 = randomValues(std::size_t(channels), 12);
    const int hidden = program.add({{"op", "linear"}, {"in", sequence}, {"weights", program.weights(w1, {channels, 13})},
                                    {"bias", program.weights(b1, {13})}, {"post", json::array({{{"kind", "relu"}}})}});
    // The residual is a copy of the input made by a product, so that the
    // add may take over its buffer.
    const auto eye = [&] {
      std::vector<float> w(std::size_t(channels) * channels, 0.0f);
      for (int c = 0; c < channels; ++c) w[std::size_t(c) * channels + c] = 1;
      return w;
    }();
    // Ones on the diagonal and a zero bias give back the input's values in a tensor of their own,
    // number 3 here.
    const int copy = program.add({{"op", "linear"}, {"in", sequence}, {"weights", program.weights(eye, {channels, channels})},
                                  {"bias", program.weights(std::vector<float>(std::size_t(channels), 0.0f), {channels})}});
    // This must stay the last op to read `copy`: the loader refuses an in-place residual that a
    // later op reads.
    const int summed = program.add({{"op", "linear"}, {"in", hidden}, {"weights", program.weights(w2, {13, channels})},
                                    {"bias", program.weights(b2, {channels})},
                                    {"post", json::array({{{"kind", "add"}, {"tensor", copy}}})}});
    const auto scale = randomValues(std::size_t(channels), 13), shift = randomValues(std::size_t(channels), 14);
    program.add({{"op", "layernorm"}, {"in", summed}, {"epsilon", 1e-5}, {"scale", program.weights(scale, {channels})},
                 {"shift", program.weights(shift, {channels})}});
    const Tensor input = randomTensor(channels, 1, steps, 15);
    // From here the same steps run as plain loops, in the program's order: first product, relu,
    // second product, residual, normalisation.
    Tensor h = naiveLinear(input, w1, b1, 13);
    for (float& x : h.v) x = std::max(0.0f, x);
    Tensor expected = naiveLinear(h, w2, b2, channels);
    // The input itself stands for `copy`, as the two hold the same values; both are laid out step
    // by step with 127 channels.
    for (std::size_t i = 0; i < expected.v.size(); ++i) expected.v[i] += input.v[i];
    // Mean and variance are taken over one step's channels, with the variance divided by 127, not
    // 126. Both must be finished before the last loop overwrites the step. Epsilon goes under the
    // root, which keeps the divisor above zero when all channels are equal.
    for (int t = 0; t < steps; ++t) {
      double mean = 0, variance = 0;
      for (int c = 0; c < channels; ++c) mean += expected.at(0, t, c) / channels;
      for (int c = 0; c < channels; ++c) variance += std::pow(expected.at(0, t, c) - mean, 2) / channels;
      for (int c = 0; c < channels; ++c)
        expected.at(0, t, c) = float((expected.at(0, t, c) - mean) / std::sqrt(variance + 1e-5) * scale[std::size_t(c)] +
                                     shift[std::size_t(c)]);
    }
    expectMatches(program, input, expected, std::string("linear and layernorm at ") + std::to_string(steps));
  }
}

}  // namespace
}  // namespace lexiren::testing
