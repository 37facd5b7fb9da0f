// The page's networks as the recogniser runs them: the detector, the
// direction classifier and the line readers, loaded from a model folder and
// run on oneDNN, the readers on threads of their own.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "host/host.h"
#include "recognition/page/page_networks.h"
#include "recognition/stages/direction_classifier.h"
#include "recognition/stages/line_reader.h"
#include "recognition/stages/reader_threads.h"
#include "recognition/stages/text_detector.h"

namespace lexiren::engine {

struct NetworkSettings {
  // Lines are read on this many readers, each with buffers of its own.
  int readers = 1;
  // The detector and the direction classifier run on this many threads; 0,
  // on up to 2 and no more than the readers: in a batch the detector works
  // on the next image while the readers read this one, so more threads
  // would mostly wait (on 10 forms, 8 threads took 9% more CPU than 2 and
  // no less time; 1 took 3% less CPU than 2, but a single image longer).
  int detectionThreads = 0;
  DetectorSettings detection;
  long quantizedFrom = 128;  // see LineReader
};

// The model folder's files, all opened at once and read later on the
// loading threads: a multi-user installation lets only its group read them,
// and the process gives that group up before it reads any image.
struct ModelFiles {
  // Throws a host::SystemError naming the first file that cannot be opened.
  static ModelFiles open(const std::filesystem::path& directory);
  std::shared_ptr<const host::InputFile> detector, direction, reader, characters;
};

using LoadingReader = std::future<std::unique_ptr<LineReader>>;

// The readers, loading on threads of their own: the first reads the network
// file, the others share what it read. Started before the rest, as they are
// the largest.
std::vector<LoadingReader> startLoadingReaders(const ModelFiles& files, const NetworkSettings& settings);

class ModelNetworks : public PageNetworks {
 public:
  // Loads the detector and the classifier; the readers load on. A reader
  // still loading sits a page out, but the first is waited for.
  ModelNetworks(const ModelFiles& files, const NetworkSettings& settings, std::vector<LoadingReader> readers);

  std::vector<Quad> detect(const cv::Mat& page) override;
  double detectionScale(const cv::Size& page) const override;
  float upsideDownProbability(const cv::Mat& line) override;
  void readEach(std::span<const double> costs, const std::function<void(std::size_t, LineNetwork&)>& read) override;

  // The readers' input columns so far (LineReader::columnsRead).
  long columnsRead() const;
  // The plans the readers have made, which they share.
  std::uint64_t plansMade() const { return readers_.empty() ? 0 : readers_.front()->plansMade(); }

 private:
  void takeLoadedReaders();

  std::vector<LoadingReader> loading_;
  std::vector<std::unique_ptr<LineReader>> readers_;
  // Declared after the readers, so that its threads stop before they go.
  std::unique_ptr<ReaderThreads> threads_ = std::make_unique<ReaderThreads>();
  TextDetector detector_;
  DirectionClassifier direction_;
};

}  // namespace lexiren::engine
