// The recogniser: the page pipeline on the model folder's networks, which
// load while the first image is decoded.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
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

// The detection thread: each image's text boxes (engine::detectPage), in
// the order asked for, except that an image recognize() was not told of
// goes first. The detector runs nowhere else.
class NetworkRecognizer::Detection {
 public:
  explicit Detection(std::shared_future<std::shared_ptr<Stages>> stages)
      : stages_(std::move(stages)), thread_([this] { work(); }) {}
  ~Detection() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Detection(const Detection&) = delete;
  Detection& operator=(const Detection&) = delete;

  void foresee(const cv::Mat& image) {
    auto detected = detect(image, false);
    const std::lock_guard lock(mutex_);
    foreseen_.push_back({image, std::move(detected)});
    // Images come one ahead; one never recognised goes in time.
    if (foreseen_.size() > kForeseenKept) foreseen_.pop_front();
  }

  // The image's boxes, foreseen or found now. Images foreseen before it
  // and never recognised are dropped.
  std::shared_future<engine::DetectedPage> boxesOf(cv::Mat image) {
    {
      const std::lock_guard lock(mutex_);
      auto same = std::find_if(foreseen_.begin(), foreseen_.end(), [&](const Foreseen& f) {
        return f.image.data == image.data && f.image.size == image.size && f.image.type() == image.type();
      });
      if (same != foreseen_.end()) {
        auto detected = same->detected;
        foreseen_.erase(foreseen_.begin(), std::next(same));
        return detected;
      }
    }
    return detect(std::move(image), true);
  }

 private:
  static constexpr std::size_t kForeseenKept = 2;
  struct Job {
    cv::Mat image;
    std::promise<engine::DetectedPage> detected;
  };
  struct Foreseen {
    cv::Mat image;
    std::shared_future<engine::DetectedPage> detected;
  };

  std::shared_future<engine::DetectedPage> detect(cv::Mat image, bool first) {
    Job job{std::move(image), {}};
    auto detected = job.detected.get_future().share();
    {
      const std::lock_guard lock(mutex_);
      if (first)
        queue_.push_front(std::move(job));
      else
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return detected;
  }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        Stages& stages = *stages_.get();
        job.detected.set_value(engine::detectPage(std::move(job.image), stages.networks, stages.settings));
      } catch (...) {
        job.detected.set_exception(std::current_exception());
      }
    }
  }

  std::shared_future<std::shared_ptr<Stages>> stages_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::deque<Foreseen> foreseen_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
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
  // The files are opened here, the caller's one chance (see ModelFiles).
  const engine::ModelFiles files = engine::ModelFiles::open(modelDirectory);
  auto readers = engine::startLoadingReaders(files, settings);
  loading_ = std::async(std::launch::async, [files, options, settings, readers = std::move(readers)]() mutable {
    std::shared_ptr<Stages> stages(new Stages{engine::ModelNetworks(files, settings, std::move(readers)), {}});
    if (options.oneChineseScript) stages->script.emplace();
    return stages;
  }).share();
  detection_ = std::make_unique<Detection>(loading_);
}

NetworkRecognizer::~NetworkRecognizer() = default;

void NetworkRecognizer::foresee(const cv::Mat& image) {
  try {
    detection_->foresee(image);
  } catch (...) {
    // Found again, or failing again, when the image comes.
  }
}

std::optional<std::vector<TextRegion>> NetworkRecognizer::recognize(cv::Mat image) {
  Stages& stages = *loading_.get();
  const cv::Size size = image.size();
  engine::DetectedPage detected = detection_->boxesOf(std::move(image)).get();
  engine::ChineseScript* script = stages.script ? &*stages.script : nullptr;
  std::vector<TextRegion> regions;
  for (const engine::PageRegion& read :
       engine::readDetectedPage(std::move(detected), stages.networks, stages.settings, script)) {
    TextRegion region;
    region.candidate = read.text;
    region.confidence = read.confidence;
    region.topLeft = normalized(read.box[0], size);
    region.topRight = normalized(read.box[1], size);
    region.bottomRight = normalized(read.box[2], size);
    region.bottomLeft = normalized(read.box[3], size);
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace lexiren
