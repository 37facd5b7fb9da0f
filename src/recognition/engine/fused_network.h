// A network as a program of fused layers on oneDNN (made from its ONNX
// graph by tools/lower_network.py): the detector and the line reader.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren::engine {

class FusedNetwork {
 public:
  // Throws a host::SystemError naming the file when it cannot be loaded.
  // Each pass runs on `threads` threads, the calling one included.
  FusedNetwork(const std::filesystem::path& file, const char* what, int threads = 1);
  ~FusedNetwork();
  FusedNetwork(FusedNetwork&&) noexcept;
  FusedNetwork& operator=(FusedNetwork&&) noexcept;

  // Another network on the same program (shared, read only), with plans
  // and buffers of its own: for another thread.
  FusedNetwork twin() const;

  // The output for one normalised image (32-bit float, three channels; the
  // network's input height if it has one), one row per output pixel or
  // step, one column per channel or class.
  cv::Mat forward(const cv::Mat& image);

  // Opaque outside fused_network.cpp.
  struct Program;
  struct Plan;
  struct Runtime;

 private:
  FusedNetwork() = default;
  Plan& planFor(cv::Size size);

  std::shared_ptr<const Program> program_;
  std::unique_ptr<Runtime> runtime_;
  int threads_ = 1;
};

}  // namespace lexiren::engine
