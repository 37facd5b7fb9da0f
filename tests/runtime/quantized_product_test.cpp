// Matrix products in 8-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "runtime/quantized_product.h"
#include "support.h"

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

using runtime::FusedNetwork;
using runtime::QuantizedProduct;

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
      std::vector<float> byOutput(w.size());
      for (int k = 0; k < inner; ++k)
        for (int n = 0; n < columns; ++n) byOutput[std::size_t(n) * inner + k] = w[std::size_t(k) * columns + n];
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

// The host's part of a product in integers (the rows' integers, the folded
// weights, scales and shifted bias) comes out bit for bit the same in SSE2
// and in the widest vectors the processor has, so that what is read does
// not depend on the processor. Sizes that fill no vector whole exercise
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
  }
}

}  // namespace
}  // namespace lexiren::testing
