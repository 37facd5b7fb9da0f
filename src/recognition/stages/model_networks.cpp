/*
 * Loads a page's networks and spreads its line reads over several readers. startLoadingReaders
 * begins loading the readers in the background, and the constructor takes their futures while it
 * builds the detector and the direction classifier itself. Each readEach call first collects the
 * readers that are ready, waiting only if it has none, then lets them draw reads from one shared
 * counter. A reader that finishes loading later joins at a later call.
 */
#include "recognition/stages/model_networks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <numeric>

namespace lexiren::engine {

namespace {

std::unique_ptr<LineReader> makeReader(runtime::FusedNetwork network, const host::InputFile& characters,
                                       const NetworkSettings& settings) {
  return std::make_unique<LineReader>(std::move(network), loadCharacters(characters), settings.quantizedFrom);
}

// The reads, costliest first: each reader takes the next one as it comes
// free, so that the readers finish together even where a cost was guessed
// wrong.
std::vector<std::size_t> costliestFirst(std::span<const double> costs) {
  std::vector<std::size_t> order(costs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal costs keep their given order: 2, 5, 2 comes out as indices 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
  return order;
}

}  // namespace

ModelFiles ModelFiles::open(const std::filesystem::path& directory) {
  // In the order the stages need them, so that the first missing one named
  // is the one a run would have missed first.
  ModelFiles files;
  files.detector = std::make_shared<const host::InputFile>((directory / "det.lexnet").string());
  files.reader = std::make_shared<const host::InputFile>((directory / "rec.lexnet").string());
  files.characters = std::make_shared<const host::InputFile>((directory / "keys.txt").string());
  files.direction = std::make_shared<const host::InputFile>((directory / "cls.lexnet").string());
  return files;
}

// One task loads the network from its file while the others wait on a promise for a twin of it, so
// the file is loaded once however many readers are wanted. A count of zero or less still gives one
// reader.
std::vector<LoadingReader> startLoadingReaders(const ModelFiles& files, const NetworkSettings& settings) {
  const int count = std::max(settings.readers, 1);
  std::vector<std::promise<runtime::FusedNetwork>> twins(static_cast<std::size_t>(count - 1));
  std::vector<LoadingReader> started;
  for (auto& twin : twins) {
    started.push_back(std::async(std::launch::async, [characters = files.characters, settings,
                                                      network = twin.get_future()]() mutable {
      return makeReader(network.get(), *characters, settings);
    }));
  }
  // Goes to the front because takeLoadedReaders, when it has no reader yet, waits on the first
  // future, and the other tasks depend on this one.
  started.insert(started.begin(), std::async(std::launch::async, [files, settings,
                                                                  twins = std::move(twins)]() mutable {
    try {
      runtime::FusedNetwork network(*files.reader, "text recognition");
      std::vector<runtime::FusedNetwork> copies;
      // The twins are taken before makeReader moves the network away.
      for (std::size_t i = 0; i < twins.size(); ++i) copies.push_back(network.twin());
      auto reader = makeReader(std::move(network), *files.characters, settings);
      // Handed over only once this task's own reader exists: a failure up to there finds every
      // promise unset, and set_exception would itself throw on one already set.
      for (std::size_t i = 0; i < twins.size(); ++i) twins[i].set_value(std::move(copies[i]));
      return reader;
    } catch (...) {
      // Passes the real cause to the waiting tasks, which would otherwise see only a broken
      // promise.
      for (auto& twin : twins) twin.set_exception(std::current_exception());
      throw;
    }
  }));
  return started;
}

namespace {

int detectionThreadsOf(const NetworkSettings& settings) {
  if (settings.detectionThreads > 0) return settings.detectionThreads;
  return std::clamp(settings.readers, 1, 2);
}

}  // namespace

ModelNetworks::ModelNetworks(const ModelFiles& files, const NetworkSettings& settings,
                             std::vector<LoadingReader> readers)
    : loading_(std::move(readers)),
      detector_(runtime::FusedNetwork(*files.detector, "text detection", detectionThreadsOf(settings)),
                settings.detection),
      direction_(runtime::FusedNetwork(*files.direction, "text direction", detectionThreadsOf(settings))) {}

std::vector<Quad> ModelNetworks::detect(const cv::Mat& page) { return detector_.detect(page); }

double ModelNetworks::detectionScale(const cv::Size& page) const {
  return double(detectorInputSize(page, detector_.settings()).width) / std::max(page.width, 1);
}

float ModelNetworks::upsideDownProbability(const cv::Mat& line) { return direction_.upsideDownProbability(line); }

void ModelNetworks::takeLoadedReaders() {
  for (std::size_t i = 0; i < loading_.size(); ++i) {
    // get() leaves a future invalid, so readers collected by an earlier call are passed over.
    if (!loading_[i].valid()) continue;
    if (!readers_.empty() && loading_[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    readers_.push_back(loading_[i].get());
  }
  threads_->growTo(readers_.size());
}

void ModelNetworks::readEach(std::span<const double> costs,
                             const std::function<void(std::size_t, LineNetwork&)>& read) {
  takeLoadedReaders();
  const std::vector<std::size_t> order = costliestFirst(costs);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Each failure by its read, so that the one thrown is the first read's
  // whichever reader met it.
  std::vector<std::exception_ptr> failures(costs.size());
  // Three reads with eight readers loaded ask for three of them.
  threads_->run(std::min(readers_.size(), std::max<std::size_t>(costs.size(), 1)), [&](std::size_t reader) {
    // The counter hands out each index once, so no two readers write the same slot of failures.
    // After a failure no further read begins, though those under way finish.
    for (std::size_t taken; !failed && (taken = next++) < order.size();) {
      const std::size_t i = order[taken];
      try {
        read(i, *readers_[reader]);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  });
  for (auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

long ModelNetworks::columnsRead() const {
  long columns = 0;
  for (const auto& reader : readers_) columns += reader->columnsRead();
  return columns;
}

}  // namespace lexiren::engine
