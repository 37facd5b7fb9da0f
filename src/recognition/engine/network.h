// Loading a converted network for OpenCV's DNN module.
#pragma once

#include <filesystem>

#include <opencv2/dnn.hpp>

namespace lexiren::engine {

// The network in an ONNX file, set to run on OpenCV's own CPU backend.
// Throws a host::SystemError naming the file when it cannot be loaded.
cv::dnn::Net loadNetwork(const std::filesystem::path& file, const char* what);

}  // namespace lexiren::engine
