// Matrix products in 8-bit integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "runtime/onednn.h"
#include "runtime/quantized_product.h"
#include "support.h"

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

using runtime::FusedNetwork;
using runtime::QuantizedProduct;

// A [rows][columns] matrix stored by columns, [columns][rows].
std::vector<float> transposed(const std::vector<float>& m, std::size_t rows, std::size_t columns) {
  std::vector<float> t(m.size());
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < columns; ++c) t[c * rows + r] = m[r * columns + c];
  return t;
}

// Products in 8-bit integers against the same in floats, each on its own:
// a pointwise convolution (weights stored by output) with a function, and
// a linear product (weights stored by input) with a residual made by a
// product of zero weights. The input has a channel four times as wide as
// the others, one far from zero and one that holds a single value; one
// column of weights is zero. Quantized to 127 levels, the outputs' error
// stays under 3% of their root mean square (it is 1.5%, most of it from the
// wide channel); a fault in the scales, the shifted bias or a layout costs
// far more.
TEST(QuantizedProduct, ProductsInEightBitIntegersComeCloseToTheFloats) {
  const int inner = 160, columns = 144, steps = 333;
  auto w = randomValues(std::size_t(inner) * columns, 21);  // [inner][columns]
  for (int k = 0; k < inner; ++k) w[std::size_t(k) * columns + 3] = 0;
  const auto bias = randomValues(std::size_t(columns), 22);
  Tensor input = randomTensor(inner, 1, steps, 25);
  for (int t = 0; t < steps; ++t) input.at(0, t, 5) *= 4, input.at(0, t, 6) += 5, input.at(0, t, 7) = 0.25f;
  const json hardswish = json::array({{{"kind", "hardswish"}}});
  for (const bool convolution : {true, false}) {
    ProgramWriter program(inner);
    Tensor expected = naiveLinear(input, w, bias, columns);
    if (convolution) {
      const std::vector<float> byOutput = transposed(w, inner, columns);
      program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(byOutput, {columns, inner, 1, 1})},
                   {"bias", program.weights(bias, {columns})}, {"post", hardswish}});
      applyPost(hardswish, expected);
    } else {
      const int sequence = program.add({{"op", "view"}, {"in", 0}});
      const int half = program.add(
          {{"op", "linear"}, {"in", sequence},
           {"weights", program.weights(std::vector<float>(std::size_t(inner) * columns, 0.0f), {inner, columns})},
           {"bias", program.weights(std::vector<float>(std::size_t(columns), 0.5f), {columns})}});
      program.add({{"op", "linear"}, {"in", sequence}, {"weights", program.weights(w, {inner, columns})},
                   {"bias", program.weights(bias, {columns})}, {"post", json::array({{{"kind", "add"}, {"tensor", half}}})}});
      for (float& x : expected.v) x += 0.5f;
    }
    testing::TempDir dir;
    const auto file = dir / "net.lexnet";
    host::writeFileAtomically(file.string(), program.bytes());
    FusedNetwork one = FusedNetwork(file, "test", 1).twin(128), two = FusedNetwork(file, "test", 2).twin(128);
    const cv::Mat a = one.forward(asImage(input)), b = two.forward(asImage(input));
    const std::string what = convolution ? "pointwise convolution" : "linear";
    ASSERT_EQ(a.rows, steps) << what;
    ASSERT_EQ(a.cols, columns) << what;
    EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * sizeof(float)), 0) << what << ": one thread and two differ";
    double error = 0, size = 0;
    for (std::size_t i = 0; i < expected.v.size(); ++i) {
      error += std::pow(reinterpret_cast<const float*>(a.data)[i] - expected.v[i], 2);
      size += std::pow(expected.v[i], 2);
    }
    EXPECT_LE(std::sqrt(error / size), 0.03) << what;
  }
}

// The host's part of a product in integers, done plainly, one value at a
// time: what the vector kernels must match bit for bit.
struct Prepared {
  std::vector<std::uint8_t> integers;
  std::vector<std::int8_t> weights;
  std::vector<float> scales, bias;
};

Prepared preparedPlainly(const std::vector<float>& byRows, const std::vector<float>& bias, std::size_t inner,
                         std::size_t columns, const std::vector<float>& input, std::size_t rows) {
  std::vector<float> low(inner, std::numeric_limits<float>::max()), high(inner, std::numeric_limits<float>::lowest());
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t k = 0; k < inner; ++k)
      low[k] = std::min(low[k], input[r * inner + k]), high[k] = std::max(high[k], input[r * inner + k]);
  std::vector<float> step(inner), inverse(inner);
  for (std::size_t k = 0; k < inner; ++k) {
    step[k] = high[k] > low[k] ? (high[k] - low[k]) / runtime::kRowLevels : 0.0f;
    inverse[k] = step[k] != 0 ? 1.0f / step[k] : 0.0f;
  }
  Prepared p{std::vector<std::uint8_t>(rows * inner), std::vector<std::int8_t>(inner * columns),
             std::vector<float>(columns, 0.0f), bias};
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t k = 0; k < inner; ++k)
      p.integers[r * inner + k] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(std::nearbyint((input[r * inner + k] - low[k]) * inverse[k])), 0, 255));
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t k = 0; k < inner; ++k) {
      const float w = byRows[k * columns + c];
      p.scales[c] = std::max(p.scales[c], std::abs(w * step[k]));
      p.bias[c] += w * low[k];
    }
    const bool negligible = !(p.scales[c] > std::numeric_limits<float>::min() * runtime::kWeightLevels);
    p.scales[c] = negligible ? 1.0f : p.scales[c] / runtime::kWeightLevels;
    const float inverseScale = negligible ? 0.0f : 1.0f / p.scales[c];
    if (!runtime::onednn::kBiasAfterScales) p.bias[c] /= p.scales[c];
    for (std::size_t k = 0; k < inner; ++k)
      p.weights[k * columns + c] = static_cast<std::int8_t>(
          std::clamp(static_cast<int>(std::nearbyint(byRows[k * columns + c] * step[k] * inverseScale)),
                     -runtime::kWeightLevels, runtime::kWeightLevels));
  }
  return p;
}

// The host's part of a product in integers (the rows' integers, the folded
// weights, scales and shifted bias) comes out bit for bit the same in SSE2,
// in the widest vectors the processor has and done plainly, so that what
// is read does not depend on the processor. Sizes that fill no vector whole exercise
// the tails; a constant channel and a zero column take the special paths.
// (On a processor without AVX2 both sides run SSE2.)
TEST(QuantizedProduct, ProductsInIntegersPrepareTheSameBitsInEveryVectorWidth) {
  for (const auto layout : {dnnl::memory::format_tag::ab, dnnl::memory::format_tag::ba}) {
    const std::size_t inner = 157, columns = 83, rows = 19;
    auto w = randomValues(inner * columns, 31);
    for (std::size_t k = 0; k < inner; ++k) w[k * columns + 7] = 0;  // a zero column when stored by rows
    const auto bias = randomValues(columns, 32);
    auto input = randomValues(rows * inner, 33, -3, 5);
    for (std::size_t r = 0; r < rows; ++r) input[r * inner + 11] = 0.5f;
    QuantizedProduct widest(w.data(), bias.data(), inner, columns, layout, QuantizedProduct::Vectors::widest);
    QuantizedProduct narrow(w.data(), bias.data(), inner, columns, layout, QuantizedProduct::Vectors::sse2);
    std::vector<std::uint8_t> a(rows * inner), b(rows * inner);
    widest.prepare(input.data(), rows, a.data());
    narrow.prepare(input.data(), rows, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(widest.weights(), narrow.weights(), inner * columns), 0);
    EXPECT_EQ(std::memcmp(widest.scales(), narrow.scales(), columns * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(widest.bias(), narrow.bias(), columns * sizeof(float)), 0);

    const auto byRows = layout == dnnl::memory::format_tag::ab ? w : transposed(w, columns, inner);
    const Prepared plain = preparedPlainly(byRows, bias, inner, columns, input, rows);
    EXPECT_EQ(a, plain.integers);
    EXPECT_EQ(std::memcmp(widest.weights(), plain.weights.data(), inner * columns), 0);
    EXPECT_EQ(std::memcmp(widest.scales(), plain.scales.data(), columns * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(widest.bias(), plain.bias.data(), columns * sizeof(float)), 0);
  }
}

}  // namespace
}  // namespace lexiren::testing
