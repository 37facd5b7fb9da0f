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
  // A caller that moves its only reference to the pixels in lets the
  // recogniser work in them (paint over a page's stray dots) in place of a
  // copy; one that keeps a reference keeps its pixels as they are.
  virtual std::optional<std::vector<TextRegion>> recognize(cv::Mat bgr) = 0;
  // `bgr` comes to recognize() soon, with its pixels as they are: work on
  // it may start now, on any thread, while an earlier image is read. May
  // be called from another thread than recognize(); never throws (a
  // failure is recognize()'s to report).
  virtual void foresee(const cv::Mat& /*bgr*/) {}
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
// The networks start loading when the recogniser is made, which opens their
// files (and throws a host::SystemError naming one it cannot open), and are
// reused for every image. The detector runs on a thread of its own, which finds a
// foreseen image's boxes while the readers read the image before it.
class NetworkRecognizer : public TextRecognizer {
 public:
  explicit NetworkRecognizer(std::filesystem::path modelDirectory, RecognizerOptions options = {});
  ~NetworkRecognizer() override;
  NetworkRecognizer(const NetworkRecognizer&) = delete;
  NetworkRecognizer& operator=(const NetworkRecognizer&) = delete;

  std::optional<std::vector<TextRegion>> recognize(cv::Mat bgr) override;
  // Its text boxes are found on the detection thread.
  void foresee(const cv::Mat& bgr) override;

 private:
  struct Stages;
  class Detection;
  std::shared_future<std::shared_ptr<Stages>> loading_;
  std::unique_ptr<Detection> detection_;  // goes before the stages it uses
};

}  // namespace lexiren
