// The networks as OpenCV's DNN module runs them from the ONNX graphs
// (tools/convert_models.py): the reference that the tests and benchmarks
// check lexiren's own programs against. Not part of lexiren.
#pragma once

#include <filesystem>

#include <opencv2/dnn.hpp>

namespace lexiren::reference {

// The network in an ONNX file, set to run on OpenCV's own CPU backend.
// Throws a host::SystemError naming the file when it cannot be loaded.
cv::dnn::Net loadNetwork(const std::filesystem::path& file, const char* what);

}  // namespace lexiren::reference
