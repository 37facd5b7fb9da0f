// The engine's two stages on their own, with settings from the command line,
// for tuning: per image the time of each stage, the number of boxes, and the
// text read (into OUT_DIR/<name>.txt when --out is given), and the share of
// the image's pixels that are stray dots; at the end, the columns the line
// reader ran and the share of one core's floor that reading reached.
// usage: stage_bench MODEL_DIR [--limit N] [--bin T] [--box T] [--unclip R] [--small-side N] [--dotted S]
//                    [--margin F] [--width-step N] [--width-padding N] [--sure-cjk C]
//                    [--quantized-from N] [--quantized-width N] [--core-gflops G] [--detect-only]
//                    [--out OUT_DIR] IMAGE...
#include <chrono>
#include <fstream>
#include <iostream>

#include <opencv2/core/utility.hpp>

#include "recognition/engine/line_crop.h"
#include "recognition/engine/line_reader.h"
#include "recognition/engine/whole_lines.h"
#include "recognition/engine/scattered_dots.h"
#include "recognition/engine/text_detector.h"
#include "recognition/image.h"

using namespace lexiren;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: stage_bench MODEL_DIR [options] IMAGE...\n";
    return 2;
  }
  cv::setNumThreads(1);
  const std::filesystem::path models = argv[1];
  engine::DetectorSettings detection;
  engine::ReaderSettings reading;
  bool detectOnly = false;
  engine::ScatteredDots dots;
  std::string outDir;
  double coreGflops = 75;  // one core of the benchmark host in fp32 (AVX2 and FMA)
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&] { return std::string(argv[++i]); };
    if (arg == "--limit") detection.sideLimit = std::stoi(next());
    else if (arg == "--bin") detection.boxes.binaryThreshold = std::stof(next());
    else if (arg == "--box") detection.boxes.boxThreshold = std::stof(next());
    else if (arg == "--small-side") detection.smallSide = std::stoi(next());
    else if (arg == "--unclip") detection.boxes.unclipRatio = std::stof(next());
    else if (arg == "--margin") reading.cropMargin = std::stof(next());
    else if (arg == "--width-step") reading.widthStep = std::stoi(next());
    else if (arg == "--width-padding") reading.widthPadding = std::stoi(next());
    else if (arg == "--sure-cjk") reading.sureCjk = std::stof(next());
    else if (arg == "--detect-only") detectOnly = true;
    else if (arg == "--dotted") dots.dotted = std::stod(next());
    else if (arg == "--out") outDir = next();
    else if (arg == "--quantized-from") reading.quantizedFrom = std::stol(next());
    else if (arg == "--quantized-width") reading.quantizedWidth = std::stoi(next());
    else if (arg == "--core-gflops") coreGflops = std::stod(next());
    else images.push_back(arg);
  }
  engine::TextDetector detector(engine::FusedNetwork(models / "det.lexnet", "text detection"), detection);
  engine::LineReader reader(engine::FusedNetwork(models / "rec.lexnet", "text recognition"),
                            engine::loadCharacters(models / "keys.txt"), reading);
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double readingSeconds = 0;
  for (const auto& path : images) {
    const cv::Mat original = loadImage(path);
    const double share = engine::dotShare(original, dots);
    auto start = Clock::now();
    const cv::Mat image = engine::framed(engine::withoutScatteredDots(original, dots), engine::borderFor(original.size(), detection));
    auto boxes = engine::trimmedApart(detector.detect(image));
    auto lines = engine::joinIntoLines(boxes);
    engine::putInReadingOrder(boxes, lines);
    const double detectSeconds = seconds(Clock::now() - start);
    std::string text;
    start = Clock::now();
    if (!detectOnly) {
      const auto margins = engine::marginsClearOfNeighbours(boxes, reading.cropMargin);
      for (const auto& line : lines) {
        std::vector<engine::DecodedText> pieces;
        for (std::size_t i : line) {
          const auto decoded = reader.read(image, boxes[i], margins[i]);
          if (!decoded.text.empty() && decoded.confidence >= 0.5f) pieces.push_back(decoded);
        }
        if (!pieces.empty()) text += engine::joined(pieces).text + "\n";
      }
    }
    const double readSeconds = seconds(Clock::now() - start);
    readingSeconds += readSeconds;
    std::vector<double> heights;
    for (const auto& box : boxes) heights.push_back(engine::distance(box[0], box[3]));
    std::sort(heights.begin(), heights.end());
    std::cout << path << " " << image.cols << "x" << image.rows << ": " << boxes.size() << " boxes (median height "
              << (heights.empty() ? 0.0 : heights[heights.size() / 2]) << " px), detect "
              << detectSeconds << " s, read " << readSeconds << " s, dots " << share << std::endl;
    if (!outDir.empty()) {
      std::ofstream(outDir + "/" + std::filesystem::path(path).stem().string() + ".txt") << text;
    }
  }
  // The reader's network costs 1.3 GFLOP per 320 columns at its height of 48.
  const double gflop = 1.3 * static_cast<double>(reader.columnsRead()) / 320;
  if (!detectOnly && readingSeconds > 0)
    std::cout << "reading: " << reader.columnsRead() << " columns, " << gflop << " GFLOP in " << readingSeconds
              << " s: " << gflop / readingSeconds << " GFLOP/s, " << 100 * gflop / readingSeconds / coreGflops
              << "% of one " << coreGflops << " GFLOP/s core" << std::endl;
}
