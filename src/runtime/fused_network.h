// A network as a program of fused layers (docs/lexnet.md, made from its
// ONNX graph by tools/lower_network.py), run on oneDNN. For each input size
// it meets, it makes a plan (the layers' primitives, plan.h), which its
// twins share, and keeps the last few.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace lexiren::host {
class InputFile;
}

namespace lexiren::runtime {

// A network failing at work (a plan oneDNN cannot make, a pass that fails):
// the message names the network, the op and its tensor.
struct Pass;  // plan.h
struct Plan;

class NetworkFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FusedNetwork {
 public:
  // Throws a host::SystemError naming the file, the op and the field when
  // it cannot be loaded. `what` names the network in errors. Each pass runs
  // on `threads` threads, the calling one included. Every op runs in 32-bit
  // floats.
  FusedNetwork(const std::filesystem::path& file, const char* what, int threads = 1);
  // The same from a file already open.
  FusedNetwork(const host::InputFile& file, const char* what, int threads = 1);
  ~FusedNetwork();
  FusedNetwork(FusedNetwork&&) noexcept;
  FusedNetwork& operator=(FusedNetwork&&) noexcept;

  // Another network on the same program (shared, read only), with buffers
  // of its own: for another thread, which may run it while this one runs.
  // Its matrix products whose inner and column counts both reach
  // `quantizedFrom` run in 8-bit integers (quantized_product.h); with 0,
  // all in floats. Twins of one precision share their plans: each size's
  // is made once for them all.
  FusedNetwork twin(long quantizedFrom = 0) const;

  // The output for one normalised image (32-bit float, the program's channels; the
  // network's input height if it has one), one row per output pixel or
  // step, one column per channel or class. Throws NetworkFailure.
  cv::Mat forward(const cv::Mat& image);
  // The same without copying it: a view of this network's own buffer, which
  // its next pass overwrites. A reader's output is 6625 floats a step,
  // megabytes a line, that a copy would take fresh from the system each time.
  cv::Mat forwardView(const cv::Mat& image);
  // The input height the program requires; 0: any.
  int inputHeight() const;
  // The plans this network and the twins that share them have made.
  std::uint64_t plansMade() const;

  struct Loaded;   // the program, shared by twins
  struct Plans;    // plans, shared by twins of one precision
  struct Runtime;  // buffers and passes, a network's own

 private:
  FusedNetwork() = default;
  Pass& passFor(cv::Size size, std::shared_ptr<const Plan>& plan);

  std::shared_ptr<const Loaded> loaded_;
  std::shared_ptr<Plans> plans_;
  std::unique_ptr<Runtime> runtime_;
  int threads_ = 1;
};

}  // namespace lexiren::runtime
