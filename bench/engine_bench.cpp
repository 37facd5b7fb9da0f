// Where the time of one recognition goes: loading the networks, the first
// image (which also initialises the layers) and later images.
// usage: engine_bench MODEL_DIR IMAGE [IMAGE...]
#include <chrono>
#include <iostream>

#include "recognition/image.h"
#include "recognition/text_recognizer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: engine_bench MODEL_DIR IMAGE [IMAGE...]\n";
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  lexiren::NetworkRecognizer recognizer(argv[1]);
  for (int round = 0; round < 2; ++round) {
    for (int i = 2; i < argc; ++i) {
      cv::Mat image = lexiren::loadImage(argv[i]);
      auto start = Clock::now();
      auto regions = recognizer.recognize(image);
      std::cout << "round " << round << " " << argv[i] << " " << image.cols << "x" << image.rows << ": "
                << regions->size() << " regions, " << seconds(Clock::now() - start) << " s\n";
    }
  }
}
