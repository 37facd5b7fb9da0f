// The line reader's network at several widths: on oneDNN as lexiren runs it
// (the first pass at a width makes its plan) and on OpenCV from the
// reference graph, one thread each, with the largest difference between
// their outputs. With --quantized-from N, the products whose inner and
// column counts both reach N run in 8-bit integers, as lexiren reads most
// lines (the difference is then the quantization's).
// usage: reader_bench BUILD_DIR [--quantized-from N] WIDTH...
#include <chrono>
#include <cstdio>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "runtime/fused_network.h"
#include "reference/reference_network.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reader_bench BUILD_DIR [--quantized-from N] WIDTH...\n");
    return 2;
  }
  cv::setNumThreads(1);
  const std::string build = argv[1];
  cv::dnn::Net reference = lexiren::reference::loadNetwork(build + "/reference-models/rec.onnx", "reference");
  int first = 2;
  long quantizedFrom = 0;
  if (argc > 3 && std::string(argv[2]) == "--quantized-from") {
    quantizedFrom = std::stol(argv[3]);
    first = 4;
  }
  lexiren::runtime::FusedNetwork fused =
      lexiren::runtime::FusedNetwork(build + "/share/lexiren/models/rec.lexnet", "text recognition")
          .twin(quantizedFrom);
  constexpr int kRuns = 5;
  std::printf("%6s %12s %12s %12s %10s\n", "width", "oneDNN 1st", "oneDNN", "OpenCV", "max diff");
  for (int i = first; i < argc; ++i) {
    const int width = std::stoi(argv[i]);
    cv::Mat input(48, width, CV_32FC3);
    cv::randu(input, -1, 1);
    cv::GaussianBlur(input, input, {5, 5}, 0);
    auto start = std::chrono::steady_clock::now();
    cv::Mat ours = fused.forward(input);
    const double first = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) ours = fused.forward(input);
    const double later = millisecondsSince(start) / kRuns;
    reference.setInput(cv::dnn::blobFromImage(input));
    reference.forward();  // the first pass at a width reshapes
    start = std::chrono::steady_clock::now();
    cv::Mat output;
    for (int run = 0; run < kRuns; ++run) {
      reference.setInput(cv::dnn::blobFromImage(input));
      output = reference.forward();
    }
    const double opencv = millisecondsSince(start) / kRuns;
    const cv::Mat expected(output.size[1], output.size[2], CV_32F, output.ptr<float>());
    std::printf("%6d %9.1f ms %9.1f ms %9.1f ms %10.2g\n", width, first, later, opencv,
                cv::norm(ours, expected, cv::NORM_INF));
  }
}
