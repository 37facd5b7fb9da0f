// PP-OCRv4 on OpenCV's DNN module: detect text boxes, crop each one upright,
// read it with the recogniser network and decode the characters.
#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/recognition.h"

namespace lexiren {

namespace {

// The detector sees the image with its longest side at most this long.
constexpr int kDetectionLimit = 960;
constexpr int kDetectionStride = 32;
// The recogniser's input height, and the narrowest input it is given.
constexpr int kRecognitionHeight = 48;
constexpr int kRecognitionMinWidth = 320;
// A crop this much taller than wide is a vertical line; it is turned upright.
constexpr double kVerticalAspect = 1.5;
// Text lower than this fraction of the image height is not read.
constexpr double kMinimumTextHeight = 0.01;
// The recogniser reads the gaps between words far more reliably with some
// background around the line: each crop grows by this fraction of the
// line's thickness on every side (measured on rendered English lines, clean
// and noisy; much more starts to take in neighbouring lines).
constexpr float kCropMargin = 0.3f;
// Below this mean character probability a region is almost always a false
// detection (texture, noise) read as garbage, so it is reported without text.
constexpr float kMinimumConfidence = 0.5f;

cv::dnn::Net loadNetwork(const std::filesystem::path& file, const char* what) {
  const std::string path = file.string();
  std::string bytes = host::readFile(path);
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const cv::Exception& error) {
    throw host::SystemError(std::string("Cannot load the ") + what + " model '" + path + "': " + error.err);
  }
}

std::vector<std::string> loadCharacters(const std::filesystem::path& file) {
  std::string text = host::readFile(file.string());
  std::vector<std::string> characters;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    characters.push_back(line);
    start = end + 1;
  }
  characters.push_back(" ");  // the networks' last class is the space
  return characters;
}

// NCHW float blob of an 8-bit BGR image: (pixel / 255 - mean) / deviation per channel.
cv::Mat toBlob(const cv::Mat& bgr, const cv::Scalar& mean, const cv::Scalar& deviation) {
  cv::Mat scaled;
  bgr.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  scaled -= mean;
  cv::divide(scaled, deviation, scaled);
  return cv::dnn::blobFromImage(scaled);
}

int roundToStride(double length) {
  return std::max(kDetectionStride, static_cast<int>(std::lround(length / kDetectionStride)) * kDetectionStride);
}

double distance(const cv::Point2f& a, const cv::Point2f& b) { return cv::norm(a - b); }

// The box grown by a fraction of the line's thickness on all four sides;
// for a vertical line the thickness is the box's width.
Quad withMargin(const Quad& box, float fraction) {
  const cv::Point2f alongTop = box[1] - box[0], down = box[3] - box[0];
  const float width = static_cast<float>(cv::norm(alongTop)), height = static_cast<float>(cv::norm(down));
  if (width <= 0 || height <= 0) return box;
  const float margin = fraction * (height >= kVerticalAspect * width ? width : height);
  const cv::Point2f across = down * (margin / height), along = alongTop * (margin / width);
  return {box[0] - across - along, box[1] - across + along, box[2] + across + along, box[3] + across - along};
}

// The box straightened out into an upright crop.
cv::Mat cropUpright(const cv::Mat& image, const Quad& box) {
  const int width = static_cast<int>(std::max(distance(box[0], box[1]), distance(box[3], box[2])));
  const int height = static_cast<int>(std::max(distance(box[0], box[3]), distance(box[1], box[2])));
  if (width < 1 || height < 1) return {};
  const cv::Point2f target[4] = {{0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
  cv::Mat transform = cv::getPerspectiveTransform(box.data(), target);
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (crop.rows >= kVerticalAspect * crop.cols) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  return crop;
}

NormalizedPoint normalized(const cv::Point2f& p, const cv::Size& size) {
  return {static_cast<double>(p.x) / size.width, 1.0 - static_cast<double>(p.y) / size.height};
}

}  // namespace

struct PaddleRecognizer::Engine {
  cv::dnn::Net detector;
  cv::dnn::Net reader;
  std::vector<std::string> characters;

  explicit Engine(const std::filesystem::path& directory)
      : detector(loadNetwork(directory / "det.onnx", "text detection")),
        reader(loadNetwork(directory / "rec.onnx", "text recognition")),
        characters(loadCharacters(directory / "keys.txt")) {}

  std::vector<Quad> detect(const cv::Mat& image) {
    const double scale = std::min(1.0, double(kDetectionLimit) / std::max(image.cols, image.rows));
    const cv::Size inputSize(roundToStride(image.cols * scale), roundToStride(image.rows * scale));
    cv::Mat resized;
    cv::resize(image, resized, inputSize);
    // ImageNet statistics, applied to the channels in the order the network
    // was trained on (B, G, R as read).
    detector.setInput(toBlob(resized, cv::Scalar(0.485, 0.456, 0.406), cv::Scalar(0.229, 0.224, 0.225)));
    cv::Mat output = detector.forward();
    cv::Mat probability(output.size[2], output.size[3], CV_32F, output.ptr<float>());
    std::vector<Quad> boxes = boxesFromProbabilityMap(probability);
    const float sx = float(image.cols) / probability.cols, sy = float(image.rows) / probability.rows;
    for (auto& box : boxes) {
      for (auto& p : box) {
        p.x = std::clamp(p.x * sx, 0.0f, float(image.cols));
        p.y = std::clamp(p.y * sy, 0.0f, float(image.rows));
      }
    }
    std::erase_if(boxes, [&](const Quad& box) {
      const double width = distance(box[0], box[1]), height = distance(box[0], box[3]);
      return width <= 3 || height <= 3 || std::min(width, height) < kMinimumTextHeight * image.rows;
    });
    sortIntoReadingOrder(boxes);
    return boxes;
  }

  DecodedText read(const cv::Mat& crop) {
    const int width = std::max(1, static_cast<int>(std::ceil(kRecognitionHeight * double(crop.cols) / crop.rows)));
    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(width, kRecognitionHeight));
    cv::Mat padded = cv::Mat::zeros(kRecognitionHeight, std::max(width, kRecognitionMinWidth), CV_32FC3);
    cv::Mat normalizedCrop;
    resized.convertTo(normalizedCrop, CV_32FC3, 2.0 / 255.0, -1.0);
    normalizedCrop.copyTo(padded(cv::Rect(0, 0, width, kRecognitionHeight)));
    reader.setInput(cv::dnn::blobFromImage(padded));
    cv::Mat output = reader.forward();
    cv::Mat probabilities(output.size[1], output.size[2], CV_32F, output.ptr<float>());
    return decodeCtc(probabilities, characters);
  }
};

PaddleRecognizer::PaddleRecognizer(std::filesystem::path modelDirectory)
    : modelDirectory_(std::move(modelDirectory)) {}

PaddleRecognizer::~PaddleRecognizer() = default;

std::optional<std::vector<TextRegion>> PaddleRecognizer::recognize(const cv::Mat& bgr) {
  if (!engine_) {
    // Extra threads gained nothing on these networks; one keeps runs even.
    cv::setNumThreads(1);
    engine_ = std::make_unique<Engine>(modelDirectory_);
  }
  std::vector<TextRegion> regions;
  for (const Quad& box : engine_->detect(bgr)) {
    TextRegion region;
    cv::Mat crop = cropUpright(bgr, withMargin(box, kCropMargin));
    if (!crop.empty()) {
      DecodedText decoded = engine_->read(crop);
      region.confidence = decoded.confidence;
      if (!decoded.text.empty() && decoded.confidence >= kMinimumConfidence) region.candidate = decoded.text;
    }
    region.topLeft = normalized(box[0], bgr.size());
    region.topRight = normalized(box[1], bgr.size());
    region.bottomRight = normalized(box[2], bgr.size());
    region.bottomLeft = normalized(box[3], bgr.size());
    regions.push_back(std::move(region));
  }
  return regions;
}

}  // namespace lexiren
