// The line reader's network as a program of fused layers on oneDNN
// (made from the ONNX graph by tools/lower_reader.py).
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
  explicit FusedNetwork(const std::filesystem::path& file);
  ~FusedNetwork();
  FusedNetwork(FusedNetwork&&) noexcept;
  FusedNetwork& operator=(FusedNetwork&&) noexcept;

  // The [steps x classes] output for one normalised line image: 32-bit
  // float, three channels, the network's input height. Runs on the calling
  // thread only.
  cv::Mat forward(const cv::Mat& image);

  int inputHeight() const;

  // Opaque outside fused_network.cpp.
  struct Program;
  struct Plan;
  struct Runtime;

 private:
  Plan& planFor(int width);

  std::shared_ptr<const Program> program_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace lexiren::engine
