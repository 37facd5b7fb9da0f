// PP-OCRv4 in stages: the detector finds the text lines, the direction
// classifier tells whether the image stands on its head, the reading order
// sorts the lines, and the line reader reads each one.
#include <opencv2/core.hpp>

#include "recognition/engine/direction_classifier.h"
#include "recognition/engine/line_crop.h"
#include "recognition/engine/line_reader.h"
#include "recognition/engine/network.h"
#include "recognition/engine/reading_order.h"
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
  engine::DirectionClassifier direction;
  engine::LineReader reader;

  explicit Stages(const std::filesystem::path& directory)
      : detector(engine::loadNetwork(directory / "det.onnx", "text detection"), engine::DetectorSettings{}),
        direction(engine::loadNetwork(directory / "cls.onnx", "text direction"), engine::DirectionSettings{}),
        reader(engine::loadNetwork(directory / "rec.onnx", "text recognition"),
               engine::loadCharacters(directory / "keys.txt"), engine::ReaderSettings{}) {}
};

PaddleRecognizer::PaddleRecognizer(std::filesystem::path modelDirectory)
    : modelDirectory_(std::move(modelDirectory)) {}

PaddleRecognizer::~PaddleRecognizer() = default;

std::optional<std::vector<TextRegion>> PaddleRecognizer::recognize(const cv::Mat& bgr) {
  if (!stages_) stages_ = std::make_unique<Stages>(modelDirectory_);
  std::vector<engine::Quad> boxes = stages_->detector.detect(bgr);
  // A page scanned upside down is read turned the right way up; its regions
  // are still given in the image's own coordinates, each corner named for
  // the text (its top-left corner lies at the image's bottom right).
  const bool upsideDown = stages_->direction.isUpsideDown(bgr, boxes);
  cv::Mat turned;
  if (upsideDown) {
    cv::rotate(bgr, turned, cv::ROTATE_180);
    boxes = engine::turnedHalfway(boxes, bgr.size());
  }
  const cv::Mat& upright = upsideDown ? turned : bgr;
  auto inImage = [&](const cv::Point2f& p) {
    return normalized(upsideDown ? cv::Point2f(bgr.cols - p.x, bgr.rows - p.y) : p, bgr.size());
  };
  engine::sortIntoReadingOrder(boxes);
  const std::vector<float> margins = engine::marginsClearOfNeighbours(boxes, stages_->reader.settings().cropMargin);
  std::vector<TextRegion> regions;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const engine::Quad& uprightBox = boxes[i];
    TextRegion region;
    const engine::DecodedText decoded = stages_->reader.read(upright, uprightBox, margins[i]);
    region.confidence = decoded.confidence;
    if (!decoded.text.empty() && decoded.confidence >= kMinimumConfidence) region.candidate = decoded.text;
    region.topLeft = inImage(uprightBox[0]);
    region.topRight = inImage(uprightBox[1]);
    region.bottomRight = inImage(uprightBox[2]);
    region.bottomLeft = inImage(uprightBox[3]);
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace lexiren
