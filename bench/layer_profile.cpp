// Where a network's forward pass spends its time, by layer type, from
// OpenCV's own per-layer timings (one thread, as lexiren runs them).
// usage: layer_profile MODEL.onnx HEIGHT WIDTH [RUNS]
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: layer_profile MODEL.onnx HEIGHT WIDTH [RUNS]\n");
    return 2;
  }
  cv::setNumThreads(1);
  cv::dnn::Net net = cv::dnn::readNetFromONNX(argv[1]);
  const int height = std::stoi(argv[2]), width = std::stoi(argv[3]);
  const int runs = argc > 4 ? std::stoi(argv[4]) : 5;
  cv::Mat input({1, 3, height, width}, CV_32F);
  cv::randu(input, -1, 1);
  std::map<std::string, double> byType;
  std::map<std::string, int> counts;
  double total = 0;
  for (int run = 0; run <= runs; ++run) {
    net.setInput(input);
    net.forward();
    if (run == 0) continue;  // the first pass also allocates
    std::vector<double> timings;
    const double ticks = static_cast<double>(net.getPerfProfile(timings)) * 1000.0 / cv::getTickFrequency();
    total += ticks;
    for (std::size_t i = 0; i < timings.size(); ++i) {
      const int id = static_cast<int>(i) + 1;  // layer 0 is the input
      auto layer = net.getLayer(id);
      byType[layer->type] += timings[i] * 1000.0 / cv::getTickFrequency();
      if (run == 1) counts[layer->type]++;
    }
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (auto& [type, ms] : byType) sorted.emplace_back(ms / runs, type);
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("%s at %dx%d: %.1f ms per forward pass\n", argv[1], height, width, total / runs);
  for (auto& [ms, type] : sorted) std::printf("  %-22s %4d layers %8.2f ms %5.1f%%\n", type.c_str(), counts[type], ms, 100 * ms / (total / runs));
}
