#include "recognition/engine/line_reader.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "host/host.h"

namespace lexiren::engine {

namespace {

// The box grown by a fraction of the line's thickness on all four sides;
// for a vertical line the thickness is the box's width.
Quad withMargin(const Quad& box, float fraction, double verticalAspect) {
  const cv::Point2f alongTop = box[1] - box[0], down = box[3] - box[0];
  const float width = static_cast<float>(cv::norm(alongTop)), height = static_cast<float>(cv::norm(down));
  if (width <= 0 || height <= 0) return box;
  const float margin = fraction * (height >= verticalAspect * width ? width : height);
  const cv::Point2f across = down * (margin / height), along = alongTop * (margin / width);
  return {box[0] - across - along, box[1] - across + along, box[2] + across + along, box[3] + across - along};
}

}  // namespace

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
  characters.push_back(" ");  // the network's last class is the space
  return characters;
}

LineReader::LineReader(cv::dnn::Net network, std::vector<std::string> characters, ReaderSettings settings)
    : network_(std::move(network)), characters_(std::move(characters)), settings_(settings) {}

// The box, with its margin, straightened out into an upright crop.
cv::Mat LineReader::uprightCrop(const cv::Mat& image, const Quad& textBox) const {
  const Quad box = withMargin(textBox, settings_.cropMargin, settings_.verticalAspect);
  const int width = static_cast<int>(std::max(distance(box[0], box[1]), distance(box[3], box[2])));
  const int height = static_cast<int>(std::max(distance(box[0], box[3]), distance(box[1], box[2])));
  if (width < 1 || height < 1) return {};
  const cv::Point2f target[4] = {{0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
  cv::Mat transform = cv::getPerspectiveTransform(box.data(), target);
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (crop.rows >= settings_.verticalAspect * crop.cols) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  return crop;
}

DecodedText LineReader::read(const cv::Mat& image, const Quad& box) {
  const cv::Mat crop = uprightCrop(image, box);
  if (crop.empty()) return {};
  const int height = settings_.height;
  const int width = std::max(1, static_cast<int>(std::ceil(height * double(crop.cols) / crop.rows)));
  cv::Mat resized;
  cv::resize(crop, resized, cv::Size(width, height));
  cv::Mat padded = cv::Mat::zeros(height, std::max(width, settings_.minimumWidth), CV_32FC3);
  cv::Mat normalizedCrop;
  resized.convertTo(normalizedCrop, CV_32FC3, 2.0 / 255.0, -1.0);
  normalizedCrop.copyTo(padded(cv::Rect(0, 0, width, height)));
  network_.setInput(cv::dnn::blobFromImage(padded));
  cv::Mat output = network_.forward();
  cv::Mat probabilities(output.size[1], output.size[2], CV_32F, output.ptr<float>());
  return decodeCtc(probabilities, characters_);
}

}  // namespace lexiren::engine
