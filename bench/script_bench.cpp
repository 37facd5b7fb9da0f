// The Chinese script step on its own: per image, the lines as the model read
// them (NAME.raw.txt) and with one script per line (NAME.line.txt) or per
// image (NAME.image.txt), for bench/traditional_bench.py to score.
// usage: script_bench MODEL_DIR OUT_DIR [--ratio R] IMAGE...
#include <filesystem>
#include <fstream>
#include <iostream>

#include <opencv2/core/utility.hpp>

#include "recognition/text/chinese_script.h"
#include "recognition/image.h"
#include "recognition/text_recognizer.h"

using namespace lexiren;

namespace {

void save(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < lines.size(); ++i) out << (i ? "\n" : "") << lines[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: script_bench MODEL_DIR OUT_DIR IMAGE...\n";
    return 2;
  }
  cv::setNumThreads(1);
  NetworkRecognizer recognizer(argv[1], {.oneChineseScript = false});
  engine::ChineseScript script;
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  int first = 3;
  double ratio = engine::ChineseScript::kTraditionalRatio;
  if (argc > 4 && std::string(argv[3]) == "--ratio") ratio = std::stod(argv[4]), first = 5;
  for (int i = first; i < argc; ++i) {
    const auto regions = recognizer.recognize(loadImage(argv[i]));
    std::vector<std::string> raw;
    for (const auto& region : *regions) {
      if (region.candidate) raw.push_back(*region.candidate);
    }
    std::vector<std::string> perLine = raw, perImage = raw;
    for (auto& line : perLine) {
      std::vector<std::string> one = {line};
      script.giveOneScript(one, ratio);
      line = one.front();
    }
    script.giveOneScript(perImage, ratio);
    const std::string name = std::filesystem::path(argv[i]).stem().string();
    save(out / (name + ".raw.txt"), raw);
    save(out / (name + ".line.txt"), perLine);
    save(out / (name + ".image.txt"), perImage);
  }
}
