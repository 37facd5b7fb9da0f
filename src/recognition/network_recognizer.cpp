// The recogniser: the page pipeline on the model folder's networks, which
// load while the first image is decoded.
#include <sched.h>

#include <algorithm>
#include <future>
#include <thread>

#include <opencv2/core.hpp>

#include "recognition/page/read_page.h"
#include "recognition/stages/model_networks.h"
#include "recognition/text/chinese_script.h"
#include "recognition/text_recognizer.h"

namespace lexiren {

namespace {

NormalizedPoint normalized(const cv::Point2f& p, const cv::Size& size) {
  return {static_cast<double>(p.x) / size.width, 1.0 - static_cast<double>(p.y) / size.height};
}

}  // namespace

struct NetworkRecognizer::Stages {
  engine::ModelNetworks networks;
  std::optional<engine::ChineseScript> script;
  const engine::PageSettings settings{};
};

// The processors this process may run on (taskset, cpusets), not all the machine's.
int RecognizerOptions::defaultReaderThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? CPU_COUNT(&allowed)
                             : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors, 1, kMaxReaderThreads);
}

// The networks start loading at once, while the first image is decoded; a
// failure to load is reported by the first recognize().
NetworkRecognizer::NetworkRecognizer(std::filesystem::path modelDirectory, RecognizerOptions options) {
  engine::NetworkSettings settings;
  settings.readers = std::clamp(options.readerThreads, 1, RecognizerOptions::kMaxReaderThreads);
  // Every loading thread starts here: a thread started while the caller
  // opens the image codecs would wait for the dynamic loader's lock.
  auto readers = engine::startLoadingReaders(modelDirectory, settings);
  loading_ = std::async(std::launch::async, [directory = std::move(modelDirectory), options, settings,
                                             readers = std::move(readers)]() mutable {
    std::unique_ptr<Stages> stages(new Stages{engine::ModelNetworks(directory, settings, std::move(readers)), {}});
    if (options.oneChineseScript) stages->script.emplace();
    return stages;
  });
}

NetworkRecognizer::~NetworkRecognizer() = default;

std::optional<std::vector<TextRegion>> NetworkRecognizer::recognize(const cv::Mat& image) {
  if (!stages_) stages_ = loading_.get();
  engine::ChineseScript* script = stages_->script ? &*stages_->script : nullptr;
  std::vector<TextRegion> regions;
  for (const engine::PageRegion& read : engine::readPage(image, stages_->networks, stages_->settings, script)) {
    TextRegion region;
    region.candidate = read.text;
    region.confidence = read.confidence;
    region.topLeft = normalized(read.box[0], image.size());
    region.topRight = normalized(read.box[1], image.size());
    region.bottomRight = normalized(read.box[2], image.size());
    region.bottomLeft = normalized(read.box[3], image.size());
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace lexiren
