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

// The median of each channel over the crop's outermost rows and columns: the
// paper or screen the line sits on.
cv::Scalar borderColour(const cv::Mat& crop) {
  std::vector<cv::Vec3b> pixels;
  for (int x = 0; x < crop.cols; ++x) pixels.push_back(crop.at<cv::Vec3b>(0, x)), pixels.push_back(crop.at<cv::Vec3b>(crop.rows - 1, x));
  for (int y = 0; y < crop.rows; ++y) pixels.push_back(crop.at<cv::Vec3b>(y, 0)), pixels.push_back(crop.at<cv::Vec3b>(y, crop.cols - 1));
  cv::Scalar colour;
  for (int c = 0; c < 3; ++c) {
    std::vector<uchar> channel;
    for (const auto& p : pixels) channel.push_back(p[c]);
    std::nth_element(channel.begin(), channel.begin() + channel.size() / 2, channel.end());
    colour[c] = channel[channel.size() / 2];
  }
  return colour;
}

}  // namespace

std::string trimSpaces(const std::string& text) {
  constexpr std::string_view kSpaces[] = {" ", "\u3000"};
  std::string_view rest = text;
  for (bool trimming = true; trimming;) {
    trimming = false;
    for (const std::string_view space : kSpaces) {
      while (rest.starts_with(space)) rest.remove_prefix(space.size()), trimming = true;
      while (rest.ends_with(space)) rest.remove_suffix(space.size()), trimming = true;
    }
  }
  return std::string(rest);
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
  characters.push_back(" ");  // the network's last class is the space
  return characters;
}

LineReader::LineReader(cv::dnn::Net network, std::vector<std::string> characters, ReaderSettings settings)
    : network_(std::move(network)), characters_(std::move(characters)), settings_(settings) {}

// The box, with its margin, straightened out into an upright crop.
cv::Mat LineReader::uprightCrop(const cv::Mat& image, const Quad& textBox) const {
  const Quad box = settings_.padMargin ? textBox : withMargin(textBox, settings_.cropMargin, settings_.verticalAspect);
  const int width = static_cast<int>(std::max(distance(box[0], box[1]), distance(box[3], box[2])));
  const int height = static_cast<int>(std::max(distance(box[0], box[3]), distance(box[1], box[2])));
  if (width < 1 || height < 1) return {};
  const cv::Point2f target[4] = {{0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
  cv::Mat transform = cv::getPerspectiveTransform(box.data(), target);
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (crop.rows >= settings_.verticalAspect * crop.cols) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (settings_.padMargin) {
    const int margin = static_cast<int>(std::lround(settings_.cropMargin * crop.rows));
    cv::copyMakeBorder(crop, crop, margin, margin, margin, margin, cv::BORDER_CONSTANT, borderColour(crop));
  }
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
  DecodedText decoded = decodeCtc(probabilities, characters_);
  decoded.text = trimSpaces(decoded.text);
  return decoded;
}

}  // namespace lexiren::engine
