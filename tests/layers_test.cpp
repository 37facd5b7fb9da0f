// Each op kind of the network runtime on its own: a tiny program written
// here, run on one thread and on two, against a naive loop; and the files
// the loader refuses, with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "host/host.h"
#include "recognition/engine/fused_network.h"
#include "recognition/engine/quantized_product.h"
#include "support.h"

namespace lexiren {
using namespace engine;
namespace {

using json = nlohmann::json;

// A tensor stored channels last: (y, x, c), as the runtime stores images
// and, with height 1, sequences.
struct Tensor {
  // Channels, height and width come before the values, since members are initialised in
  // declaration order and the constructor sizes v from these three.
  int c = 0, h = 0, w = 0;
  std::vector<float> v;
  // The cast makes the product a std::size_t before the height and width are multiplied in. The
  // empty braces leave the values at zero, which naive loops rely on only where they do not write.
  Tensor(int channels, int height, int width) : c(channels), h(height), w(width), v(std::size_t(c) * h * w) {}
  // The channel varies fastest, then x, then y. With 13 channels and a width of 7, at(1, 2, 3) is
  // v[(1 * 7 + 2) * 13 + 3], which is v[120]. Nothing checks the range, so callers handle
  // positions outside the image themselves.
  float& at(int y, int x, int ch) { return v[(std::size_t(y) * w + x) * c + ch]; }
  float at(int y, int x, int ch) const { return v[(std::size_t(y) * w + x) * c + ch]; }
};

// The seed fixes the sequence, so a failing case can be run again with the same numbers. The
// values are drawn from low up to, but not including, high.
std::vector<float> randomValues(std::size_t count, std::uint64_t seed, float low = -1, float high = 1) {
  cv::RNG rng(seed);
  std::vector<float> values(count);
  for (float& f : values) f = rng.uniform(low, high);
  return values;
}

// The tensor's own size decides how many values are drawn, so v keeps the length that its three
// dimensions call for.
Tensor randomTensor(int c, int h, int w, std::uint64_t seed) {
  Tensor t(c, h, w);
  t.v = randomValues(t.v.size(), seed);
  return t;
}

// A program: ops added in order, weights appended, tensor 0 the input.
class ProgramWriter {
 public:
  // The channel count goes only into the program's input entry. It must agree with the tensor
  // later passed to expectMatches.
  explicit ProgramWriter(int channels) : channels_(channels) {}
  // Offsets count floats, not bytes. After a first call with 169 values at offset 0, the next gets
  // offset 169. The shape is recorded as given and is not compared with the number of values, so
  // the caller keeps the two in step.
  json weights(const std::vector<float>& values, std::vector<int> shape) {
    // The offset has to be read before the insertion below, while the size is still the index of
    // the first new value.
    json w = {{"offset", weights_.size()}, {"shape", shape}};
    weights_.insert(weights_.end(), values.begin(), values.end());
    return w;
  }
  // Adds the op (its "out" and "post" filled in) and returns its output.
  int add(json op) {
    // The counter starts at 0, the input's number, so the first op writes tensor 1 and the numbers
    // run on without gaps. A returned number can be used as an input of a later op.
    op["out"] = ++last_;
    // An op given its own post list keeps it. The others get an empty one.
    if (!op.contains("post")) op["post"] = json::array();
    ops_.push_back(std::move(op));
    return last_;
  }
  // The program's output is the tensor of the op added last, so the op whose result is to be
  // compared must come last. The tensor count is one more than the number of ops, because the
  // input is counted too.
  std::string bytes() const {
    json names = json::array();
    // The names t0, t1 and so on give one name to each tensor, the input included.
    for (int t = 0; t <= last_; ++t) names.push_back(std::string("t") + std::to_string(t));
    const json program = {{"input", {{"channels", channels_}, {"height", 0}}}, {"tensors", last_ + 1},
                          {"names", names}, {"output", last_}, {"ops", ops_}};
    return testing::lexnetFile(program.dump(), weights_);
  }

 private:
  int channels_;
  // The number of the newest tensor. It is 0 while only the input exists.
  int last_ = 0;
  json ops_ = json::array();
  std::vector<float> weights_;
};

// OpenCV interleaves channels just as Tensor does, and a newly allocated two-dimensional matrix
// has no gaps between rows, so one copy moves everything. The matrix owns its pixels and does not
// depend on the tensor's lifetime.
cv::Mat asImage(const Tensor& t) {
  cv::Mat image(t.h, t.w, CV_MAKETYPE(CV_32F, t.c));
  std::memcpy(image.data, t.v.data(), t.v.size() * sizeof(float));
  return image;
}

// Runs the program on one thread and on two: the bits must agree, and
// come within a ten-thousandth (relative to the values) of the naive loop.
void expectMatches(const ProgramWriter& program, const Tensor& input, const Tensor& expected, const std::string& what) {
  testing::TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), program.bytes());
  // Both networks load the same file, so the thread count is the only difference between them.
  FusedNetwork one(file, "test", 1), two(file, "test", 2);
  const cv::Mat a = one.forward(asImage(input)), b = two.forward(asImage(input));
  // The output has a row for each position, in y then x order, and a column for each channel.
  // These two assertions leave the function on a mismatch, before the loops below could read past
  // the result.
  ASSERT_EQ(a.rows, expected.h * expected.w) << what;
  ASSERT_EQ(a.cols, expected.c) << what;
  // Comparing bytes is stricter than comparing floats within a tolerance: a sum added up in
  // another order on two threads may differ in its last bit and would fail here.
  EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * sizeof(float)), 0) << what << ": one thread and two differ";
  double worst = 0;
  for (std::size_t i = 0; i < expected.v.size(); ++i) {
    const double want = expected.v[i], got = reinterpret_cast<const float*>(a.data)[i];
    // The divisor is at least 1, so small values are held to an absolute error and large ones to a
    // relative error. An expected 0.5 may be off by 0.0001, an expected 200 by 0.02.
    worst = std::max(worst, std::abs(got - want) / std::max(1.0, std::abs(want)));
  }
  EXPECT_LE(worst, 1e-4) << what;
}

// The naive form of a function that follows an op. Residual additions are not among the kinds
// here, because they need a second tensor; the tests that use them add it themselves.
float applyFunction(const json& post, float x) {
  const std::string kind = post["kind"];
  // Kinds without these parameters read zeros and ignore them.
  const float a = post.value("alpha", 0.0f), b = post.value("beta", 0.0f);
  if (kind == "relu") return std::max(0.0f, x);
  // The result is 0 up to -3 and x itself from 3 on. At x = 1 it is 1 * 4 / 6, about 0.667.
  if (kind == "hardswish") return x * std::clamp(x + 3, 0.0f, 6.0f) / 6;
  if (kind == "linear") return a * x + b;
  if (kind == "clip") return std::clamp(x, a, b);
  if (kind == "swish") return x / (1 + std::exp(-a * x));
  if (kind == "sigmoid") return 1 / (1 + std::exp(-x));
  // A kind this reference does not know stops the test instead of passing its values through
  // unchanged.
  throw std::runtime_error("no such function");
}

// The functions run in list order, each on the result of the one before. With a linear of 0.2 and
// 0.5 followed by a clip to 0 and 1, an input of 4 becomes 1.3 and then 1; the other order would
// give 0.7 or 1.3 as the final value depending on where x lies.
void applyPost(const json& post, Tensor& t) {
  for (const auto& p : post)
    for (float& x : t.v) x = applyFunction(p, x);
}

// ---- images

struct ConvCase {
  // Kernel, stride and padding are the same in both directions. The group count must divide both
  // channel counts, since the reference splits them by integer division.
  int in, out, kernel, stride, pad, group, height, width;
  json post;
};

// The weights are laid out as output, input within the group, kernel row, kernel column. The
// function returns the plain sums; the caller applies the post functions afterwards.
Tensor naiveConv(const Tensor& in, const std::vector<float>& w, const std::vector<float>& bias, const ConvCase& k) {
  // Padding counts on both sides and an incomplete last step is dropped. A height of 9 with kernel
  // 3, stride 2 and padding 1 gives (9 + 2 - 3) / 2 + 1 = 5 rows.
  const int oh = (in.h + 2 * k.pad - k.kernel) / k.stride + 1, ow = (in.w + 2 * k.pad - k.kernel) / k.stride + 1;
  const int perGroupIn = k.in / k.group, perGroupOut = k.out / k.group;
  Tensor out(k.out, oh, ow);
  for (int o = 0; o < k.out; ++o) {
    // Output channels are split evenly in order, so this is the group whose inputs the channel
    // reads. In the depthwise case both shares are 1 and output o reads input o alone.
    const int g = o / perGroupOut;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        // Summing in double keeps the reference's own rounding well below the tolerance it is
        // compared with.
        double sum = bias[o];
        for (int c = 0; c < perGroupIn; ++c)
          for (int ky = 0; ky < k.kernel; ++ky)
            for (int kx = 0; kx < k.kernel; ++kx) {
              // These are signed, because with padding the first kernel positions fall before the
              // image. Skipping positions outside it is the same as padding with zeros.
              const int iy = y * k.stride - k.pad + ky, ix = x * k.stride - k.pad + kx;
              if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w) continue;
              sum += double(w[((std::size_t(o) * perGroupIn + c) * k.kernel + ky) * k.kernel + kx]) *
                     in.at(iy, ix, g * perGroupIn + c);
            }
        out.at(y, x, o) = float(sum);
      }
  }
  return out;
}

TEST(Layers, ConvolutionsDirectGroupedAndPointwiseWithTheirFunctions) {
  const json hardswish = json::array({{{"kind", "hardswish"}}});
  // A hard sigmoid has no kind of its own here. It is written as 0.2x + 0.5 followed by a clip to
  // 0 and 1, so this also checks that two functions run in order.
  const json hardSigmoid = json::array({{{"kind", "linear"}, {"alpha", 0.2}, {"beta", 0.5}},
                                        {{"kind", "clip"}, {"alpha", 0.0}, {"beta", 1.0}}});
  // The fields are input channels, output channels, kernel, stride, padding, group, height and
  // width. Counts such as 13, 21, 127 and 333 are not multiples of 8, so whole vectors cannot
  // cover them.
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
    // There is one kernel for each output and each input of its group: 13 * 1 * 3 * 3 = 117
    // weights in the depthwise case. Weights, bias and input use different seeds, so they do not
    // repeat one another.
    const auto w = randomValues(std::size_t(k.out) * (k.in / k.group) * k.kernel * k.kernel, 1);
    const auto bias = randomValues(std::size_t(k.out), 2);
    program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(w, {k.out, k.in / k.group, k.kernel, k.kernel})},
                 {"bias", program.weights(bias, {k.out})}, {"stride", {k.stride, k.stride}},
                 {"pad", {k.pad, k.pad, k.pad, k.pad}}, {"group", k.group}, {"post", k.post}});
    const Tensor input = randomTensor(k.in, k.height, k.width, 3);
    Tensor expected = naiveConv(input, w, bias, k);
    applyPost(k.post, expected);
    expectMatches(program, input, expected,
                  std::string("conv ") + std::to_string(k.in) + "->" + std::to_string(k.out) + " k" +
                      std::to_string(k.kernel) + " g" + std::to_string(k.group) + " at " + std::to_string(k.width));
  }
}

TEST(Layers, TwoByTwoTransposedConvolution) {
  // The second case is wider and has far more channels, so both small and large amounts of work
  // are covered.
  for (const auto [cin, cout, height, width] : {std::array{13, 7, 3, 5}, std::array{127, 13, 2, 333}}) {
    ProgramWriter program(cin);
    // The last dimension joins the column within the block and the output channel, so one matrix
    // product yields both pixels of an output row. The row within the block selects between two
    // such weight sets.
    const auto w = randomValues(std::size_t(2) * cin * 2 * cout, 4);  // [dy, c, (dx, o)]
    // The bias depends on the column within the block but not on the row, so the upper and lower
    // pixels share it.
    const auto bias = randomValues(std::size_t(2) * cout, 5);         // [(dx, o)]
    program.add({{"op", "unpool2x2"}, {"in", 0}, {"weights", program.weights(w, {2, cin, 2 * cout})},
                 {"bias", program.weights(bias, {2 * cout})}, {"post", json::array({{{"kind", "relu"}}})}});
    const Tensor input = randomTensor(cin, height, width, 6);
    // Blocks do not overlap: the input pixel at (1, 2) alone writes rows 2 and 3 of columns 4 and
    // 5. That is why the loop can assign its sums and need not accumulate them into the output.
    Tensor expected(cout, 2 * height, 2 * width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            for (int o = 0; o < cout; ++o) {
              double sum = bias[std::size_t(dx) * cout + o];
              for (int c = 0; c < cin; ++c)
                sum += double(w[(std::size_t(dy) * cin + c) * 2 * cout + dx * cout + o]) * input.at(y, x, c);
              expected.at(2 * y + dy, 2 * x + dx, o) = std::max(0.0f, float(sum));
            }
    expectMatches(program, input, expected, std::string("unpool2x2 ") + std::to_string(cin) + " at " +
                                                       std::to_string(width));
  }
}

TEST(Layers, PoolingMeanAndUpsampling) {
  const Tensor input = randomTensor(13, 7, 333, 7);
  // There is no padding and an incomplete window is dropped. A 7 by 333 image with kernel 3 and
  // stride 2 gives (7 - 3) / 2 + 1 = 3 rows and 166 columns.
  auto pooled = [&](bool maximum, int k, int s) {
    Tensor out(13, (input.h - k) / s + 1, (input.w - k) / s + 1);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x)
        for (int c = 0; c < 13; ++c) {
          // The starting maximum lies far below the inputs, which are between -1 and 1, so the
          // first value of the window replaces it.
          double acc = maximum ? -1e30 : 0;
          for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx) {
              const float v = input.at(y * s + ky, x * s + kx, c);
              acc = maximum ? std::max(acc, double(v)) : acc + v;
            }
          // Since the windows lie wholly inside the image, the average always divides by the full
          // kernel area, here 9.
          out.at(y, x, c) = float(maximum ? acc : acc / (k * k));
        }
    return out;
  };
  for (const bool maximum : {false, true}) {
    ProgramWriter program(13);
    program.add({{"op", maximum ? "maxpool" : "avgpool"}, {"in", 0}, {"kernel", {3, 3}}, {"stride", {2, 2}}});
    expectMatches(program, input, pooled(maximum, 3, 2), maximum ? "maxpool" : "avgpool");
  }
  {
    ProgramWriter program(13);
    program.add({{"op", "mean"}, {"in", 0}});
    // The mean leaves a single pixel, with each channel averaged over all 7 * 333 = 2331
    // positions.
    Tensor expected(13, 1, 1);
    for (int c = 0; c < 13; ++c) {
      double sum = 0;
      for (int y = 0; y < input.h; ++y)
        for (int x = 0; x < input.w; ++x) sum += input.at(y, x, c);
      expected.at(0, 0, c) = float(sum / (input.h * input.w));
    }
    expectMatches(program, input, expected, "mean");
  }
  {
    ProgramWriter program(13);
    program.add({{"op", "upsample"}, {"in", 0}, {"factor", {2, 3}}});
    // The factors are height first, then width, and differ so that swapping them would show.
    // Integer division repeats an input pixel over 2 rows and 3 columns: output (3, 7) comes from
    // input (1, 2).
    Tensor expected(13, input.h * 2, input.w * 3);
    for (int y = 0; y < expected.h; ++y)
      for (int x = 0; x < expected.w; ++x)
        for (int c = 0; c < 13; ++c) expected.at(y, x, c) = input.at(y / 2, x / 3, c);
    expectMatches(program, input, expected, "upsample");
  }
}

TEST(Layers, AddScaleChannelsAndConcat) {
  // A 1x1 convolution makes a second image of the input's size, a mean a
  // one-pixel gate; both from the same input.
  const Tensor input = randomTensor(13, 3, 7, 8);
  // Twos on the diagonal and zeros elsewhere make the convolution double its input. The two
  // operands then differ, so reading the wrong one changes the result.
  const auto identity = [] {
    std::vector<float> w(13 * 13, 0.0f);
    for (int c = 0; c < 13; ++c) w[std::size_t(c) * 13 + c] = 2.0f;
    return w;
  }();
  for (const std::string kind : {"add", "scale_channels", "concat"}) {
    ProgramWriter program(13);
    const int doubled = program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(identity, {13, 13, 1, 1})},
                                     {"bias", program.weights(std::vector<float>(13, 0.0f), {13})}});
    // The second operand is named by the gate field. The sum is x + 2x, hence the 3 * v expected
    // below.
    if (kind == "add") program.add({{"op", "add"}, {"in", 0}, {"gate", doubled}});
    // The input appears twice, so the op must accept a repeated tensor. Its three parts give 3 *
    // 13 = 39 channels, in the order listed.
    if (kind == "concat") program.add({{"op", "concat"}, {"inputs", {0, doubled, 0}}});
    if (kind == "scale_channels") {
      // The gate is the mean of the doubled image, one value for each channel, and multiplies the
      // whole channel of the original input.
      const int gate = program.add({{"op", "mean"}, {"in", doubled}});
      program.add({{"op", "scale_channels"}, {"in", 0}, {"gate", gate}});
    }
    Tensor expected(kind == "concat" ? 39 : 13, input.h, input.w);
    // The reference gate includes the doubling and is built up in full before the loop that uses
    // it. It is worked out for all three kinds but read only for scale_channels.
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

// ---- sequences: an image one pixel high, seen as a sequence by a view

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

TEST(Layers, LinearWithAResidualAndLayerNorm) {
  // A single step, a few and many steps run the same program with different numbers of rows in its
  // products.
  for (const int steps : {1, 7, 333}) {
    const int channels = 127;
    ProgramWriter program(channels);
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
    const int copy = program.add({{"op", "linear"}, {"in", sequence}, {"weights", program.weights(eye, {channels, channels})},
                                  {"bias", program.weights(std::vector<float>(std::size_t(channels), 0.0f), {channels})}});
    // The copy is added to the program before this op, so the residual it names has already been
    // computed when this product runs.
    const int summed = program.add({{"op", "linear"}, {"in", hidden}, {"weights", program.weights(w2, {13, channels})},
                                    {"bias", program.weights(b2, {channels})},
                                    {"post", json::array({{{"kind", "add"}, {"tensor", copy}}})}});
    const auto scale = randomValues(std::size_t(channels), 13), shift = randomValues(std::size_t(channels), 14);
    program.add({{"op", "layernorm"}, {"in", summed}, {"epsilon", 1e-5}, {"scale", program.weights(scale, {channels})},
                 {"shift", program.weights(shift, {channels})}});
    const Tensor input = randomTensor(channels, 1, steps, 15);
    Tensor h = naiveLinear(input, w1, b1, 13);
    for (float& x : h.v) x = std::max(0.0f, x);
    // The reference follows the program's order: first product, relu, second product, then the
    // residual. As the copy equals the input, the input itself is added.
    Tensor expected = naiveLinear(h, w2, b2, channels);
    for (std::size_t i = 0; i < expected.v.size(); ++i) expected.v[i] += input.v[i];
    for (int t = 0; t < steps; ++t) {
      // Each step is normalised over its own 127 channels. The variance divides by the channel
      // count, not by one less, and needs the finished mean, so the two take separate passes.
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

// Products in 8-bit integers against the same in floats, each on its own:
// a pointwise convolution (weights stored by output) with a function, and
// a linear product (weights stored by input) with a residual made by a
// product of zero weights. The input has a channel four times as wide as
// the others, one far from zero and one that holds a single value; one
// column of weights is zero. Quantized to 127 levels, the outputs' error
// stays under 3% of their root mean square (it is 1.5%, most of it from the
// wide channel); a fault in the scales, the shifted bias or a layout costs
// far more.
TEST(Layers, ProductsInEightBitIntegersComeCloseToTheFloats) {
  const int inner = 160, columns = 144, steps = 333;
  auto w = randomValues(std::size_t(inner) * columns, 21);  // [inner][columns]
  // Output column 3 gets nothing from the input, so before the function or the residual it is just
  // its bias.
  for (int k = 0; k < inner; ++k) w[std::size_t(k) * columns + 3] = 0;
  const auto bias = randomValues(std::size_t(columns), 22);
  Tensor input = randomTensor(inner, 1, steps, 25);
  // Channel 5 now spans about -4 to 4, channel 6 lies between 4 and 6, and channel 7 has no range
  // at all, which a scale derived from the range has to cope with.
  for (int t = 0; t < steps; ++t) input.at(0, t, 5) *= 4, input.at(0, t, 6) += 5, input.at(0, t, 7) = 0.25f;
  const json hardswish = json::array({{{"kind", "hardswish"}}});
  for (const bool convolution : {true, false}) {
    ProgramWriter program(inner);
    // The reference is computed from the weights stored by input, before they are rearranged, so
    // both kinds of op are compared with the same product.
    Tensor expected = naiveLinear(input, w, bias, columns);
    if (convolution) {
      // The convolution wants its weights by output, so this is the transpose. The weight from
      // input k to output n moves from k * 144 + n to n * 160 + k.
      std::vector<float> byOutput(w.size());
      for (int k = 0; k < inner; ++k)
        for (int n = 0; n < columns; ++n) byOutput[std::size_t(n) * inner + k] = w[std::size_t(k) * columns + n];
      program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(byOutput, {columns, inner, 1, 1})},
                   {"bias", program.weights(bias, {columns})}, {"post", hardswish}});
      applyPost(hardswish, expected);
    } else {
      const int sequence = program.add({{"op", "view"}, {"in", 0}});
      // Zero weights and a bias of 0.5 make this tensor 0.5 throughout, whatever the input. The
      // residual therefore adds a known constant and no error from another product.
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
    // The loaded network is a temporary, and what runs below is the twin it returns.
    FusedNetwork one = FusedNetwork(file, "test", 1).twin(128), two = FusedNetwork(file, "test", 2).twin(128);
    const cv::Mat a = one.forward(asImage(input)), b = two.forward(asImage(input));
    const std::string what = convolution ? "pointwise convolution" : "linear";
    ASSERT_EQ(a.rows, steps) << what;
    ASSERT_EQ(a.cols, columns) << what;
    EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * sizeof(float)), 0) << what << ": one thread and two differ";
    // The bound is on the error of the whole output, not of single values, since rounding to few
    // levels can hit small values hard. The ratio of the two sums needs no division by the count,
    // which would cancel.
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
TEST(Layers, ProductsInIntegersPrepareTheSameBitsInEveryVectorWidth) {
  // The same buffer is read once as stored by rows and once as stored by columns, so both ways of
  // folding the weights are compared.
  for (const auto layout : {dnnl::memory::format_tag::ab, dnnl::memory::format_tag::ba}) {
    // None of these is a multiple of 8, so vectors of 16 or 32 bytes leave a remainder in both the
    // rows and the columns.
    const std::size_t inner = 157, columns = 83, rows = 19;
    auto w = randomValues(inner * columns, 31);
    for (std::size_t k = 0; k < inner; ++k) w[k * columns + 7] = 0;  // a zero column when stored by rows
    const auto bias = randomValues(columns, 32);
    // The range is not centred on zero, so the inputs need a shift as well as a scale.
    auto input = randomValues(rows * inner, 33, -3, 5);
    // Channel 11 has the same value in every row, so its smallest and largest values coincide.
    for (std::size_t r = 0; r < rows; ++r) input[r * inner + 11] = 0.5f;
    QuantizedProduct widest(w.data(), bias.data(), inner, columns, layout, QuantizedProduct::Vectors::widest);
    QuantizedProduct narrow(w.data(), bias.data(), inner, columns, layout, QuantizedProduct::Vectors::sse2);
    // An input value becomes one byte, so each buffer has the size of the input in values.
    std::vector<std::uint8_t> a(rows * inner), b(rows * inner);
    widest.prepare(input.data(), rows, a.data());
    narrow.prepare(input.data(), rows, b.data());
    EXPECT_EQ(a, b);
    // The folded weights take one byte each, while the scales and the bias are floats compared by
    // their bits, so even a difference in the last bit of rounding fails.
    EXPECT_EQ(std::memcmp(widest.weights(), narrow.weights(), inner * columns), 0);
    EXPECT_EQ(std::memcmp(widest.scales(), narrow.scales(), columns * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(widest.bias(), narrow.bias(), columns * sizeof(float)), 0);
  }
}

TEST(Layers, AttentionAndSoftmax) {
  const int heads = 2, dim = 13;
  for (const int steps : {1, 7, 333}) {
    // The input holds queries, keys and values side by side, each with 2 heads of 13 channels: 3 *
    // 2 * 13 = 78 in all. The output keeps only 26.
    ProgramWriter program(3 * heads * dim);
    const int sequence = program.add({{"op", "view"}, {"in", 0}});
    const int attended = program.add({{"op", "attention"}, {"in", sequence}, {"heads", heads}, {"dim", dim}, {"scale", 0.25}});
    program.add({{"op", "softmax"}, {"in", attended}});
    const Tensor input = randomTensor(3 * heads * dim, 1, steps, 16);
    Tensor expected(heads * dim, 1, steps);
    // The first argument picks the query (0), key (1) or value (2). The key of head 1 at d = 2 is
    // channel (1 * 2 + 1) * 13 + 2 = 41.
    auto part = [&](int which, int t, int h, int d) { return double(input.at(0, t, (which * heads + h) * dim + d)); };
    for (int h = 0; h < heads; ++h)
      for (int t = 0; t < steps; ++t) {
        std::vector<double> p(static_cast<std::size_t>(steps));
        // The largest score is subtracted before the exponential so that it cannot overflow. The
        // factor this brings in cancels when dividing by the total. With a single step the weight
        // is 1 and the output is the value itself.
        double top = -1e30, total = 0;
        for (int s = 0; s < steps; ++s) {
          double dot = 0;
          for (int d = 0; d < dim; ++d) dot += part(0, t, h, d) * part(1, s, h, d);
          top = std::max(top, p[std::size_t(s)] = 0.25 * dot);
        }
        // This needs the largest score over all steps, so it cannot be merged into the loop above.
        // It replaces the scores by their exponentials and sums them; the division by the total
        // happens where they are used.
        for (double& v : p) total += v = std::exp(v - top);
        for (int d = 0; d < dim; ++d) {
          double sum = 0;
          for (int s = 0; s < steps; ++s) sum += p[std::size_t(s)] / total * part(2, s, h, d);
          expected.at(0, t, h * dim + d) = float(sum);
        }
      }
    // The softmax runs over the channels of a step and overwrites them in place. The largest value
    // and the total must both be complete before the last loop starts replacing what they were
    // computed from.
    for (int t = 0; t < steps; ++t) {
      double top = -1e30, total = 0;
      for (int c = 0; c < expected.c; ++c) top = std::max(top, double(expected.at(0, t, c)));
      for (int c = 0; c < expected.c; ++c) total += std::exp(expected.at(0, t, c) - top);
      for (int c = 0; c < expected.c; ++c) expected.at(0, t, c) = float(std::exp(expected.at(0, t, c) - top) / total);
    }
    expectMatches(program, input, expected, std::string("attention at ") + std::to_string(steps));
  }
}

// ---- what the loader and the planner refuse

std::string loadFailure(const std::string& bytes) {
  testing::TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), bytes);
  try {
    FusedNetwork network(file, "test");
    return "loaded";
  } catch (const host::SystemError& error) {
    const std::string prefix = "Cannot load the test model " + host::quotedForReport(file.string()) + ": ";
    const std::string message = error.what();
    // A message with another beginning is returned whole, so the comparison fails and shows the
    // full text.
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
  }
}

// Unlike ProgramWriter, this leaves the ops exactly as given, so a missing field stays missing.
// The default of 8 weights fits a convolution from 3 to 2 channels with a 1x1 kernel: 6 weights
// and 2 biases.
std::string programBytes(json ops, int tensors = 2, std::vector<float> weights = std::vector<float>(8, 0.0f)) {
  json names = json::array();
  for (int t = 0; t < tensors; ++t) names.push_back(std::string("t") + std::to_string(t));
  const json program = {{"input", {{"channels", 3}, {"height", 0}}}, {"tensors", tensors}, {"names", names},
                        {"output", tensors - 1}, {"ops", std::move(ops)}};
  return testing::lexnetFile(program.dump(), weights);
}

TEST(Layers, MalformedFilesAreRefusedNamingTheOpAndField) {
  // The weights occupy floats 0 to 5 and the bias floats 6 and 7, which uses up the default 8.
  // Moving the weights to offset 4, as one case does, would need 4 + 6 = 10.
  const json weights = {{"offset", 0}, {"shape", {2, 3, 1, 1}}}, bias = {{"offset", 6}, {"shape", {2}}};
  const std::string good = programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights}, {"bias", bias}}});
  // Each pair is a file's bytes and the message expected for it. The cases go from the file's
  // header through the program's structure to the fields of a single op.
  const std::pair<std::string, std::string> cases[] = {
      {"GIF89a and more bytes", "not a lexiren network file"},
      {"LEXNET1\n\x10", "truncated in its header"},
      {good.substr(0, 40), "truncated in its program"},
      {good + "xy", "truncated in its weights"},
      {testing::lexnetFile("[1, 2]", {}), "its program is not a JSON object"},
      {testing::lexnetFile(R"({"input": {"channels": 3, "height": 0}, "tensors": 2, "output": 1, "ops": []})", {}),
       "its program lacks 'input', 'tensors', 'names', 'output' or 'ops'"},
      {programBytes({{{"op", "frobnicate"}, {"in", 0}, {"out", 1}}}), "op 0 (frobnicate): unknown op 'frobnicate'"},
      {programBytes({{{"op", "conv"}, {"in", 9}, {"out", 1}, {"weights", weights}, {"bias", bias}}}),
       "op 0 (conv): field 'in': tensor 9 out of range (the program has 2)"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", {{"offset", 4}, {"shape", {2, 3, 1, 1}}}},
                      {"bias", bias}}}),
       "op 0 (conv): weights 'weights' out of range (6 at 4 of 8)"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", {{"offset", 0}, {"shape", {6}}}}, {"bias", bias}}}),
       "op 0 (conv): weights 'weights' of rank 1, expected 4"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights}, {"bias", bias},
                      {"post", {{{"kind", "gelu"}}}}}}),
       "op 0 (conv): unknown post-op 'gelu'"},
      {programBytes({{{"op", "softmax"}, {"in", 0}}}), "op 0 (softmax): field 'out' missing"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(loadFailure(bytes), message) << message;
  // The unaltered file must load, which shows that the cases built from it fail because of what
  // was changed.
  EXPECT_EQ(loadFailure(good), "loaded");
}

TEST(Layers, AnOpThatDoesNotFitItsInputFailsNamingTheNetworkOpAndTensor) {
  testing::TempDir dir;
  const auto file = dir / "net.lexnet";
  // Here the convolution wants 4 input channels, while programBytes declares 3. Its 2 * 4 = 8
  // weights and 2 biases are all present in the 10 floats, so the ranges of the weights are in
  // order.
  const json weights = {{"offset", 0}, {"shape", {2, 4, 1, 1}}}, bias = {{"offset", 8}, {"shape", {2}}};
  host::writeFileAtomically(file.string(), programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights},
                                                          {"bias", bias}}},
                                                        2, std::vector<float>(10, 0.0f)));
  // Loading stands outside the try block because it is expected to succeed: the mismatch is
  // reported only when an image is run.
  FusedNetwork network(file, "test");
  try {
    // The image has the 3 channels the program declares, so the complaint must come from the
    // convolution and not from the input.
    network.forward(cv::Mat::zeros(4, 4, CV_32FC3));
    FAIL() << "a plan for a 4-channel convolution over 3 channels";
  } catch (const NetworkFailure& failure) {
    EXPECT_STREQ(failure.what(), "the test network, op 0 (conv) on tensor 0 ('t0'): an input of 3 channels, expected 4");
  }
}

}  // namespace
}  // namespace lexiren
