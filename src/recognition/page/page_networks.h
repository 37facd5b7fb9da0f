// What the page rules ask of the networks: where the text lines of a page
// are, whether a line stands on its head, and the text of one line's crop.
// The recogniser runs real networks behind it; the rules' tests, a fake.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

struct DecodedText {
  std::string text;
  float confidence = 0;  // mean probability of the kept characters
  // The network's step each character (code point) of text was read at,
  // left to right; empty when not known.
  std::vector<int> steps{};
  // Read as narrow print, stretched (line_reading.h), and kept so.
  bool narrowPrint = false;
};

// Integers are the faster; some text reads better in floats (line_reading.h).
enum class Precision { floats, integers };

// One line reader.
class LineNetwork {
 public:
  virtual ~LineNetwork() = default;
  // The text of an 8-bit BGR crop, scaled to the reader's height and to
  // `columns` columns (readerColumns keeps its shape), and padded on the
  // right to `paddedWidth` columns when that is wider.
  virtual DecodedText read(const cv::Mat& crop, int columns, int paddedWidth, Precision precision) = 0;
};

class PageNetworks {
 public:
  virtual ~PageNetworks() = default;
  // The text boxes of an 8-bit BGR page, in its pixels, in no order.
  virtual std::vector<Quad> detect(const cv::Mat& page) = 0;
  // The detector's pixels to one of the page's, for a page of this size.
  virtual double detectionScale(const cv::Size& page) const = 0;
  // The probability that a line, cropped upright, stands on its head.
  virtual float upsideDownProbability(const cv::Mat& line) = 0;
  // Calls read(i, reader) once for each i below costs.size(), shared out
  // among the readers so that they finish together (costs[i]: how long
  // read i takes, in any unit), each reader on one thread. A failure is
  // thrown once every reader has stopped. What read(i) gives must not
  // depend on which reader it is given.
  virtual void readEach(std::span<const double> costs,
                        const std::function<void(std::size_t, LineNetwork&)>& read) = 0;
};

// The columns a crop takes at the reader's input height.
inline int readerColumns(cv::Size crop, int height) {
  return std::max(1, static_cast<int>(std::ceil(height * double(crop.width) / crop.height)));
}

}  // namespace lexiren::engine
