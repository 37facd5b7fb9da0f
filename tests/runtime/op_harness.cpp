/*
 * Builds small network files, runs them through FusedNetwork and compares the results with plain
 * loops. ProgramWriter collects ops and weights and numbers the tensors; expectMatches writes its
 * bytes to a temporary file, loads that and checks the output. The naive functions and applyPost
 * give the expected values. programBytes and loadFailure serve the loader's tests instead: the
 * first writes ops just as given, even invalid ones, and the second reports how loading went.
 */
#include "runtime/op_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "support.h"

namespace lexiren::testing {

// The same seed gives the same values on each run, from low up to but not including high.
std::vector<float> randomValues(std::size_t count, std::uint64_t seed, float low, float high) {
  cv::RNG rng(seed);
  std::vector<float> values(count);
  for (float& f : values) f = rng.uniform(low, high);
  return values;
}

Tensor randomTensor(int c, int h, int w, std::uint64_t seed) {
  Tensor t(c, h, w);
  t.v = randomValues(t.v.size(), seed);
  return t;
}

cv::Mat asImage(const Tensor& t) {
  cv::Mat image(t.h, t.w, CV_MAKETYPE(CV_32F, t.c));
  // One copy is enough: a newly created Mat has no gaps between rows, and both sides store
  // channels last.
  std::memcpy(image.data, t.v.data(), t.v.size() * sizeof(float));
  return image;
}

// The offset is the number of floats stored so far, so it must be read before the values are
// appended: after 1651 weights, a bias gets offset 1651. The shape is not checked against the
// number of values.
json ProgramWriter::weights(const std::vector<float>& values, std::vector<int> shape) {
  json w = {{"offset", weights_.size()}, {"shape", shape}};
  weights_.insert(weights_.end(), values.begin(), values.end());
  return w;
}

// Outputs are numbered from 1, as tensor 0 is the input; each op so writes a new tensor, and the
// returned number is what later ops name as their input.
int ProgramWriter::add(json op) {
  op["out"] = ++last_;
  if (!op.contains("post")) op["post"] = json::array();
  ops_.push_back(std::move(op));
  return last_;
}

// The last op added gives the program's output. Names run from t0 to the last tensor, one more
// than there are ops.
std::string ProgramWriter::bytes() const {
  json names = json::array();
  for (int t = 0; t <= last_; ++t) names.push_back(std::string("t") + std::to_string(t));
  const json program = {{"input", {{"channels", channels_}, {"height", 0}}}, {"tensors", last_ + 1},
                        {"names", names}, {"output", last_}, {"ops", ops_}};
  return lexnetFile(program.dump(), weights_);
}

void expectMatches(const ProgramWriter& program, const Tensor& input, const Tensor& expected, const std::string& what) {
  TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), program.bytes());
  runtime::FusedNetwork one(file, "test", 1), two(file, "test", 2);
  const cv::Mat a = one.forward(asImage(input)), b = two.forward(asImage(input));
  // The network returns one row per pixel or step and one column per channel, so a 3 by 166 image
  // comes as 498 rows. A wrong size stops here, before the loops read past the end.
  ASSERT_EQ(a.rows, expected.h * expected.w) << what;
  ASSERT_EQ(a.cols, expected.c) << what;
  EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * sizeof(float)), 0) << what << ": one thread and two differ";
  double worst = 0;
  for (std::size_t i = 0; i < expected.v.size(); ++i) {
    const double want = expected.v[i], got = reinterpret_cast<const float*>(a.data)[i];
    // The error is relative for values above 1 and absolute below: 200 may be off by 0.02, 0.001
    // by 0.0001.
    worst = std::max(worst, std::abs(got - want) / std::max(1.0, std::abs(want)));
  }
  EXPECT_LE(worst, 1e-4) << what;
}

namespace {

// A missing alpha or beta counts as 0. The residual kind "add" is no function of a single value
// and throws here, so tests with a residual add it themselves.
float applyFunction(const json& post, float x) {
  const std::string kind = post["kind"];
  const float a = post.value("alpha", 0.0f), b = post.value("beta", 0.0f);
  if (kind == "relu") return std::max(0.0f, x);
  if (kind == "hardswish") return x * std::clamp(x + 3, 0.0f, 6.0f) / 6;
  if (kind == "linear") return a * x + b;
  if (kind == "clip") return std::clamp(x, a, b);
  if (kind == "swish") return x / (1 + std::exp(-a * x));
  if (kind == "sigmoid") return 1 / (1 + std::exp(-x));
  throw std::runtime_error("no such function");
}

}  // namespace

// Post-ops run in their listed order, each over the whole tensor before the next.
void applyPost(const json& post, Tensor& t) {
  for (const auto& p : post)
    for (float& x : t.v) x = applyFunction(p, x);
}

// Weights are stored by input, unlike a convolution's: with out 13, input 2 to output 5 is at 2 *
// 13 + 5 = 31. Only row 0 is read, so the input must have height 1.
Tensor naiveLinear(const Tensor& in, const std::vector<float>& w, const std::vector<float>& bias, int out) {
  Tensor result(out, 1, in.w);
  for (int t = 0; t < in.w; ++t)
    for (int j = 0; j < out; ++j) {
      double sum = bias[std::size_t(j)];
      for (int i = 0; i < in.c; ++i) sum += double(in.at(0, t, i)) * w[std::size_t(i) * out + j];
      result.at(0, t, j) = float(sum);
    }
  return result;
}

// Two images made from the input (a 1x1 convolution doubles it, a mean of
// that gives a one-pixel gate) joined by the op `kind`, against a loop.
void expectJoins(const std::string& kind) {
  // A 1x1 convolution makes a second image of the input's size, a mean a
  // one-pixel gate; both from the same input.
  const Tensor input = randomTensor(13, 3, 7, 8);
  // The diagonal holds 2, not 1, so the second image differs from the input and swapped inputs
  // would show in the concatenation.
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
    // The gate's values, means of the doubled image, need a full pass over the input before the
    // first product can be formed.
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
          // The commas keep all three writes under the one condition; the other kinds have only 13
          // channels to write to.
          if (kind == "concat") expected.at(y, x, c) = v, expected.at(y, x, 13 + c) = 2 * v, expected.at(y, x, 26 + c) = v;
        }
    expectMatches(program, input, expected, kind);
  }
}

// Unlike ProgramWriter, fills in no "out" or "post" and leaves tensor numbers alone, so a test can
// leave a field out or break a rule.
std::string programBytes(json ops, int tensors, std::vector<float> weights) {
  json names = json::array();
  for (int t = 0; t < tensors; ++t) names.push_back(std::string("t") + std::to_string(t));
  const json program = {{"input", {{"channels", 3}, {"height", 0}}}, {"tensors", tensors}, {"names", names},
                        {"output", tensors - 1}, {"ops", std::move(ops)}};
  return lexnetFile(program.dump(), weights);
}

// Only a host::SystemError becomes text; another exception escapes and fails the test.
std::string loadFailure(const std::string& bytes) {
  TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), bytes);
  try {
    runtime::FusedNetwork network(file, "test");
    return "loaded";
  } catch (const host::SystemError& error) {
    const std::string prefix = "Cannot load the test model " + host::quotedForReport(file.string()) + ": ";
    const std::string message = error.what();
    // A message without the expected prefix is returned whole, so the caller's comparison shows
    // it.
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
  }
}

}  // namespace lexiren::testing
