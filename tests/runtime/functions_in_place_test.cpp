// The functions a product leaves to the host: bit for bit what oneDNN's
// product computes with them as post-ops, with every width of vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/functions_in_place.h"
#include "runtime/onednn.h"
#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

using dnnl::memory;
using runtime::PostOp;

// One row times the identity, plus a zero bias, with these post-ops.
std::vector<float> productOf(const std::vector<float>& row, const std::vector<PostOp>& post) {
  const auto n = static_cast<memory::dim>(row.size());
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  dnnl::post_ops ops;
  // Post-ops run in the order they are appended, so the order of the list is part of what is
  // compared.
  for (const PostOp& p : post) runtime::onednn::appendFunction(ops, p.function, p.alpha, p.beta);
  dnnl::primitive_attr attr;
  attr.set_post_ops(ops);
  constexpr auto kF32 = memory::data_type::f32;
  const memory::desc rowMd({1, n}, kF32, memory::format_tag::ab), squareMd({n, n}, kF32, memory::format_tag::ab);
  const memory::desc biasMd({1, n}, kF32, memory::format_tag::ab);
  // Times the identity, each value comes out as itself, so the post-ops see the row's own values.
  // These must be finite: an infinity times the zeros off the diagonal would turn the whole row
  // into NaN.
  std::vector<float> eye(row.size() * row.size(), 0.0f), bias(row.size(), 0.0f), out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) eye[i * row.size() + i] = 1.0f;
  // oneDNN's memory takes a pointer to mutable data, hence a copy of the const row.
  std::vector<float> in = row;
  // These wrap the vectors without owning them, so the vectors must stay alive and keep their size
  // until the stream has finished.
  memory src(rowMd, engine, in.data()), weights(squareMd, engine, eye.data()), b(biasMd, engine, bias.data()),
      dst(rowMd, engine, out.data());
  const dnnl::matmul product(runtime::onednn::product(engine, rowMd, squareMd, &biasMd, rowMd, attr));
  memory scratchpad(runtime::onednn::scratchpadOf(product), engine);
  product.execute(stream, {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_BIAS, b}, {DNNL_ARG_DST, dst},
                           {DNNL_ARG_SCRATCHPAD, scratchpad}});
  // Execution may still be under way when execute returns; out is complete only after this.
  stream.wait();
  return out;
}

TEST(FunctionsInPlace, AreTheProductsPostOpsBitForBit) {
  const auto hardSwish = dnnl::algorithm::eltwise_hardswish, linear = dnnl::algorithm::eltwise_linear;
  // Values at the bends of hard swish, signed zeros, tiny and huge ones, and
  // enough for both the vectors and the tail after them.
  std::vector<float> row = {-3.0f, 3.0f, -6.0f, 6.0f, 0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f,
                            std::nextafter(-3.0f, 0.0f), std::nextafter(3.0f, 4.0f)};
  // With the 12 above this makes 71 values: four vectors of 16 or eight of 8, and 7 left for the
  // tail either way.
  for (float v : randomValues(59, 21, -8, 8)) row.push_back(v);
  const struct {
    const char* name;
    std::vector<PostOp> post;
  } cases[] = {
      {"hard swish", {{false, hardSwish}}},
      {"hard swish then linear", {{false, hardSwish}, {false, linear, 0.182808f, -0.200855f}}},
      {"linear then hard swish", {{false, linear, 1.39304f, -0.413637f}, {false, hardSwish}}},
  };
  for (const auto& c : cases) {
    // A list the host does not take has nothing to compare, so the test stops here.
    ASSERT_TRUE(runtime::runsOnHost(c.post)) << c.name;
    const std::vector<float> expected = productOf(row, c.post);
    for (const auto widest : {runtime::Vectors::avx512, runtime::Vectors::avx2, runtime::Vectors::none}) {
      // Starts from the product without functions, not from the row itself, because adding zeros
      // can turn -0.0 into 0.0. It is made anew for each width, since the functions overwrite it.
      std::vector<float> got = productOf(row, {});
      runtime::functionsInPlace(got, c.post, widest);
      // Bits are compared because == would accept 0.0 for -0.0 and reject a NaN equal to its twin.
      for (std::size_t i = 0; i < row.size(); ++i)
        EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
            << c.name << ", vectors " << int(widest) << ", of " << row[i] << ": " << got[i] << " against " << expected[i];
    }
  }
}

TEST(FunctionsInPlace, LeaveToOneDnnWhatTheyDoNotComputeAlike) {
  const auto hardSwish = dnnl::algorithm::eltwise_hardswish;
  EXPECT_FALSE(runtime::runsOnHost({}));
  EXPECT_FALSE(runtime::runsOnHost(std::vector<PostOp>{{false, dnnl::algorithm::eltwise_swish, 1, 0}}));
  // Hard swish alone is taken, as the test above asserts, so here the second entry is what makes
  // the host refuse the whole list.
  EXPECT_FALSE(runtime::runsOnHost(std::vector<PostOp>{{false, hardSwish}, {true, dnnl::algorithm::undef, 0, 0, 3}}));
}

}  // namespace
}  // namespace lexiren::testing
