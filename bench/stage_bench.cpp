// The page pipeline as lexiren runs it, with settings from the command line,
// for tuning: per image the time of detection, of the direction check and of
// reading, the number of regions and the text read (into OUT_DIR/<name>.txt
// when --out is given: the regions' texts, one per line, as the document's
// "texts"), and the share of the image's pixels that are stray dots; at the
// end, the columns the line readers ran and the share of one core's floor
// (measured here, as floor_bench does, unless --core-gflops gives it) that
// reading reached. With no options its texts are lexiren's own.
// usage: stage_bench MODEL_DIR [--readers N] [--detection-threads N] [--limit N] [--bin T] [--box T] [--unclip R]
//                    [--small-side N] [--dotted S] [--margin F] [--width-step N] [--width-padding N]
//                    [--long-width-step N] [--sure-cjk C] [--narrow-steps S] [--narrow-stretch F]
//                    [--quantized-from N] [--core-gflops G] [--out OUT_DIR] IMAGE...
#include <omp.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include <opencv2/core/utility.hpp>

#include "machine_floor.h"
#include "recognition/image.h"
#include "recognition/page/read_page.h"
#include "recognition/stages/model_networks.h"
#include "recognition/text/chinese_script.h"
#include "recognition/text_recognizer.h"

using namespace lexiren;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The model's networks, timed.
class TimedNetworks : public engine::PageNetworks {
 public:
  explicit TimedNetworks(engine::PageNetworks& networks) : networks_(networks) {}
  std::vector<engine::Quad> detect(const cv::Mat& page) override {
    const auto start = Clock::now();
    auto boxes = networks_.detect(page);
    detecting += seconds(Clock::now() - start);
    ++detections;
    return boxes;
  }
  double detectionScale(const cv::Size& page) const override { return networks_.detectionScale(page); }
  float upsideDownProbability(const cv::Mat& line) override {
    const auto start = Clock::now();
    const float p = networks_.upsideDownProbability(line);
    turning += seconds(Clock::now() - start);
    return p;
  }
  void readEach(std::span<const double> costs,
                const std::function<void(std::size_t, engine::LineNetwork&)>& read) override {
    const auto start = Clock::now();
    networks_.readEach(costs, read);
    reading += seconds(Clock::now() - start);
  }
  double detecting = 0, turning = 0, reading = 0;
  int detections = 0;

 private:
  engine::PageNetworks& networks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: stage_bench MODEL_DIR [options] IMAGE...\n";
    return 2;
  }
  cv::setNumThreads(1);  // as lexiren's main sets it
  const std::filesystem::path models = argv[1];
  engine::NetworkSettings networkSettings;
  networkSettings.readers = RecognizerOptions::defaultReaderThreads();
  engine::PageSettings page;
  std::string outDir;
  // One core's fp32 peak (0: measured); the reader costs 4.39 MFLOP per
  // input column at its height of 48 (counted from its program).
  double coreGflops = 0;
  constexpr double kReaderMflopPerColumn = 4.39;
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&] { return std::string(argv[++i]); };
    if (arg == "--readers") networkSettings.readers = std::stoi(next());
    else if (arg == "--detection-threads") networkSettings.detectionThreads = std::stoi(next());
    else if (arg == "--limit") networkSettings.detection.sideLimit = std::stoi(next());
    else if (arg == "--bin") networkSettings.detection.boxes.binaryThreshold = std::stof(next());
    else if (arg == "--box") networkSettings.detection.boxes.boxThreshold = std::stof(next());
    else if (arg == "--unclip") networkSettings.detection.boxes.unclipRatio = std::stof(next());
    else if (arg == "--small-side") page.framing.smallSide = std::stoi(next());
    else if (arg == "--margin") page.reading.cropMargin = std::stof(next());
    else if (arg == "--width-step") page.reading.widthStep = std::stoi(next());
    else if (arg == "--width-padding") page.reading.widthPadding = std::stoi(next());
    else if (arg == "--long-width-step") page.reading.longWidthStep = std::stoi(next());
    else if (arg == "--sure-cjk") page.reading.sureCjk = std::stof(next());
    else if (arg == "--narrow-steps") page.reading.narrowSteps = std::stod(next());
    else if (arg == "--narrow-stretch") page.reading.narrowStretch = std::stod(next());
    else if (arg == "--dotted") page.dots.dotted = std::stod(next());
    else if (arg == "--out") outDir = next();
    else if (arg == "--quantized-from") networkSettings.quantizedFrom = std::stol(next());
    else if (arg == "--core-gflops") coreGflops = std::stod(next());
    else images.push_back(arg);
  }
  page.reading.integers = networkSettings.quantizedFrom > 0;
  bench::Floor floor{coreGflops, 0};
  if (coreGflops <= 0) {
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    floor = bench::measureFloor();
    omp_set_num_threads(threads);
    std::cout << "one core's floor: " << floor.fp32Gflops << " GFLOP/s fp32, " << floor.int8Gops << " GOP/s u8 x s8"
              << std::endl;
  }
  const auto files = engine::ModelFiles::open(models);
  engine::ModelNetworks model(files, networkSettings, engine::startLoadingReaders(files, networkSettings));
  engine::ChineseScript script;
  double readingSeconds = 0;
  for (const auto& path : images) {
    const cv::Mat image = loadImage(path);
    const double share = engine::dotShare(image, page.dots);
    TimedNetworks timed(model);
    const auto start = Clock::now();
    const auto regions = engine::readPage(image, timed, page, &script);
    const double total = seconds(Clock::now() - start);
    std::string text;
    for (const auto& region : regions) {
      if (region.text) text += *region.text + "\n";
    }
    readingSeconds += timed.reading;
    std::cout << path << " " << image.cols << "x" << image.rows << ": " << regions.size() << " regions, detect "
              << timed.detecting << " s (" << timed.detections << " looks), direction " << timed.turning
              << " s, read " << timed.reading << " s, all " << total << " s, dots " << share << std::endl;
    if (!outDir.empty()) {
      std::ofstream(outDir + "/" + std::filesystem::path(path).stem().string() + ".txt") << text;
    }
  }
  const double gflop = kReaderMflopPerColumn * static_cast<double>(model.columnsRead()) / 1000;
  if (readingSeconds > 0)
    std::cout << "reading: " << model.columnsRead() << " columns, " << gflop << " GFLOP in " << readingSeconds
              << " s: " << gflop / readingSeconds << " GFLOP/s, " << 100 * gflop / readingSeconds / floor.fp32Gflops
              << "% of one core's fp32 floor (" << floor.fp32Gflops << " GFLOP/s); " << model.plansMade()
              << " reader plans made" << std::endl;
}
