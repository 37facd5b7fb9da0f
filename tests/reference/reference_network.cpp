/*
 * Reads an ONNX file into memory and has OpenCV parse it from there, turning OpenCV's own
 * exceptions into a host::SystemError.
 */
#include "reference/reference_network.h"

#include "host/host.h"

namespace lexiren::reference {

cv::dnn::Net loadNetwork(const std::filesystem::path& file, const char* what) {
  const std::string path = file.string();
  std::string bytes = host::readFile(path);
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const cv::Exception& error) {
    // error.err is OpenCV's description alone, without the source location that what() adds.
    throw host::SystemError(std::string("Cannot load the ") + what + " model '" + path + "': " + error.err);
  }
}

}  // namespace lexiren::reference
