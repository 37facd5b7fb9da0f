// PP-OCRv4 as two stages: the detector finds the text lines, the line reader
// reads each one.
#include "recognition/engine/line_reader.h"
#include "recognition/engine/network.h"
#include "recognition/engine/text_detector.h"
#include "recognition/text_recognizer.h"

namespace lexiren {

namespace {

// Below this mean character probability a region is almost always a false
// detection (texture, noise) read as garbage, so it is reported without text.
constexpr float kMinimumConfidence = 0.5f;

NormalizedPoint normalized(const cv::Point2f& p, const cv::Size& size) {
  return {static_cast<double>(p.x) / size.width, 1.0 - static_cast<double>(p.y) / size.height};
}

}  // namespace

struct PaddleRecognizer::Stages {
  engine::TextDetector detector;
  engine::LineReader reader;

  explicit Stages(const std::filesystem::path& directory)
      : detector(engine::loadNetwork(directory / "det.onnx", "text detection"), engine::DetectorSettings{}),
        reader(engine::loadNetwork(directory / "rec.onnx", "text recognition"),
               engine::loadCharacters(directory / "keys.txt"), engine::ReaderSettings{}) {}
};

PaddleRecognizer::PaddleRecognizer(std::filesystem::path modelDirectory)
    : modelDirectory_(std::move(modelDirectory)) {}

PaddleRecognizer::~PaddleRecognizer() = default;

std::optional<std::vector<TextRegion>> PaddleRecognizer::recognize(const cv::Mat& bgr) {
  if (!stages_) stages_ = std::make_unique<Stages>(modelDirectory_);
  std::vector<TextRegion> regions;
  for (const engine::Quad& box : stages_->detector.detect(bgr)) {
    TextRegion region;
    const engine::DecodedText decoded = stages_->reader.read(bgr, box);
    region.confidence = decoded.confidence;
    if (!decoded.text.empty() && decoded.confidence >= kMinimumConfidence) region.candidate = decoded.text;
    region.topLeft = normalized(box[0], bgr.size());
    region.topRight = normalized(box[1], bgr.size());
    region.bottomRight = normalized(box[2], bgr.size());
    region.bottomLeft = normalized(box[3], bgr.size());
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace lexiren
