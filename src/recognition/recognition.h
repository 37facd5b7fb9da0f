// Text recognition: the image loader, the text recogniser and the
// recognition result document that lexiren writes for every image.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lexiren {

// The tool's own failures. They carry no message text: reports show their
// textual form, such as imageLoadFailed(path: "scans/a.png").
class OCRError : public std::exception {
 public:
  enum class Kind { imageLoadFailed, imageConversionFailed, jsonParsingFailed, noTextFound };

  static OCRError imageLoadFailed(std::string path) { return {Kind::imageLoadFailed, std::move(path)}; }
  static OCRError imageConversionFailed(std::string path) { return {Kind::imageConversionFailed, std::move(path)}; }
  static OCRError jsonParsingFailed() { return {Kind::jsonParsingFailed, {}}; }
  static OCRError noTextFound() { return {Kind::noTextFound, {}}; }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // The textual form used in error reports.
  std::string describe() const;
  const char* what() const noexcept override { return "OCRError"; }

 private:
  OCRError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

// Decodes an image file into 8-bit BGR pixels. Grey, palette, 16-bit and
// alpha sources all come out as 8-bit colour; transparency is composited
// over white. Throws imageLoadFailed when the file cannot be read or no
// decoder knows its format, imageConversionFailed when decoding fails.
cv::Mat loadImage(const std::string& path);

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

// Finds and reads the text regions of an image. None means the recogniser
// produced no result list at all, which is not the same as an empty one.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual std::optional<std::vector<TextRegion>> recognize(const cv::Mat& bgr) = 0;
};

// PP-OCRv4 detection and recognition on OpenCV's DNN module. The networks are
// loaded on the first image and reused for every later one.
class PaddleRecognizer : public TextRecognizer {
 public:
  explicit PaddleRecognizer(std::filesystem::path modelDirectory);
  ~PaddleRecognizer() override;
  PaddleRecognizer(const PaddleRecognizer&) = delete;
  PaddleRecognizer& operator=(const PaddleRecognizer&) = delete;

  std::optional<std::vector<TextRegion>> recognize(const cv::Mat& bgr) override;

 private:
  struct Engine;
  std::filesystem::path modelDirectory_;
  std::unique_ptr<Engine> engine_;
};

// The recognition result document of an image, as pretty-printed JSON text:
// "info" (filename, filepath, width, height), "observations", "texts".
std::string buildDocument(const std::string& imagePath, const std::string& workingDirectory, int width,
                          int height, const std::vector<TextRegion>& regions);

// Loads the image at imagePath, recognises it and returns its document.
std::string extractText(TextRecognizer& recognizer, const std::string& imagePath);

// ---- the engine's building blocks, exposed for testing

// A quadrilateral in pixels, corners in the order top-left, top-right,
// bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

struct DetectionSettings {
  float binaryThreshold = 0.3f;
  float boxThreshold = 0.6f;
  float unclipRatio = 1.5f;
  int maxCandidates = 1000;
};

// DB post-processing: the text boxes of a probability map, in map pixels.
std::vector<Quad> boxesFromProbabilityMap(const cv::Mat& probability, const DetectionSettings& settings = {});

// Reading order: top to bottom, then left to right within a line's height.
void sortIntoReadingOrder(std::vector<Quad>& boxes);

struct DecodedText {
  std::string text;
  float confidence = 0;  // mean probability of the kept characters
};

// CTC greedy decoding of a [steps x classes] probability matrix: repeats
// collapse, blanks (class 0) drop; class i > 0 is characters[i - 1].
DecodedText decodeCtc(const cv::Mat& probabilities, const std::vector<std::string>& characters);

}  // namespace lexiren
