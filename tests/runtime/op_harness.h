// What every op kind's test uses: tensors stored as the runtime stores
// them, tiny programs written in the test, and a run against a naive loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace lexiren::testing {

using json = nlohmann::json;

// A tensor stored channels last: (y, x, c), as the runtime stores images
// and, with height 1, sequences.
struct Tensor {
  int c = 0, h = 0, w = 0;
  std::vector<float> v;
  Tensor(int channels, int height, int width) : c(channels), h(height), w(width), v(std::size_t(c) * h * w) {}
  float& at(int y, int x, int ch) { return v[(std::size_t(y) * w + x) * c + ch]; }
  float at(int y, int x, int ch) const { return v[(std::size_t(y) * w + x) * c + ch]; }
};

std::vector<float> randomValues(std::size_t count, std::uint64_t seed, float low = -1, float high = 1);
Tensor randomTensor(int c, int h, int w, std::uint64_t seed);
cv::Mat asImage(const Tensor& t);

// A program: ops added in order, weights appended, tensor 0 the input.
class ProgramWriter {
 public:
  explicit ProgramWriter(int channels) : channels_(channels) {}
  json weights(const std::vector<float>& values, std::vector<int> shape);
  // Adds the op (its "out" and "post" filled in) and returns its output.
  int add(json op);
  std::string bytes() const;

 private:
  int channels_;
  int last_ = 0;
  json ops_ = json::array();
  std::vector<float> weights_;
};

// Runs the program on one thread and on two: the bits must agree, and
// come within a ten-thousandth (relative to the values) of the naive loop.
void expectMatches(const ProgramWriter& program, const Tensor& input, const Tensor& expected, const std::string& what);

// The post-ops of a program's op applied to a naive result.
void applyPost(const json& post, Tensor& t);

// [steps, in.c] x w ([in.c, out] by rows) + bias.
Tensor naiveLinear(const Tensor& in, const std::vector<float>& w, const std::vector<float>& bias, int out);

// Two images made from the input (a 1x1 convolution doubles it, a mean of
// that gives a one-pixel gate) joined by the op `kind` (add,
// scale_channels or concat), against a loop.
void expectJoins(const std::string& kind);

// A program's bytes from its ops, over `tensors` tensors of which the last
// is the output.
std::string programBytes(json ops, int tensors = 2, std::vector<float> weights = std::vector<float>(8, 0.0f));

// What loading the file says: "loaded", or its error past the "Cannot load
// the test model 'FILE': " that names the file.
std::string loadFailure(const std::string& bytes);

}  // namespace lexiren::testing
