// The text recogniser: finds the text regions of a bitmap and reads them.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren {

// A point normalised to the image, origin at the lower left, y upward.
struct NormalizedPoint {
  double x = 0;
  double y = 0;
};

// One text region as the recogniser reports it.
struct TextRegion {
  std::optional<std::string> candidate;  // none: the region has no candidate
  float confidence = 0;
  NormalizedPoint topLeft, topRight, bottomRight, bottomLeft;
};

// None means the recogniser produced no result list at all, which is not
// the same as an empty one.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual std::optional<std::vector<TextRegion>> recognize(const cv::Mat& bgr) = 0;
};

// How the recogniser works, beyond its fixed settings.
struct RecognizerOptions {
  // Lines are read on one thread per processor, up to kMaxReaderThreads,
  // each with buffers of its own and the plans shared, and the detector
  // runs on as many; the regions come out the same whatever the number.
  static constexpr int kMaxReaderThreads = 16;
  static int defaultReaderThreads();
  int readerThreads = defaultReaderThreads();
  // A traditional Chinese text gets the characters the model wrote in
  // simplified form in traditional form (off only to measure the model).
  bool oneChineseScript = true;
};

// The page pipeline (engine::readPage) on the networks of a model folder,
// run on oneDNN: a text detector, a direction classifier and line readers.
// The networks start loading when the recogniser is made and are reused
// for every image.
class NetworkRecognizer : public TextRecognizer {
 public:
  explicit NetworkRecognizer(std::filesystem::path modelDirectory, RecognizerOptions options = {});
  ~NetworkRecognizer() override;
  NetworkRecognizer(const NetworkRecognizer&) = delete;
  NetworkRecognizer& operator=(const NetworkRecognizer&) = delete;

  std::optional<std::vector<TextRegion>> recognize(const cv::Mat& bgr) override;

 private:
  struct Stages;
  std::future<std::unique_ptr<Stages>> loading_;
  std::unique_ptr<Stages> stages_;
};

}  // namespace lexiren
