// A page of flat blocks, one per line, and a fake of the networks that knows
// each block by its colour: the page rules run on it in milliseconds, with
// no model files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "page/boxes.h"
#include "recognition/page/page_networks.h"

namespace lexiren::testing {

// One line of the fake page and what the networks say of it.
struct FakeLine {
  engine::Quad box;
  std::string text = "line";
  float confidence = 0.98f;
  // What reads differ from `text` and `confidence`, when set.
  std::optional<engine::DecodedText> inFloats{};        // read in floats
  std::optional<engine::DecodedText> atTrainedWidth{};  // read padded to 320 columns
  std::optional<engine::DecodedText> stretched{};       // read wider than its own columns
  // Read in one crop with the other lines of its row, as the row's first;
  // when unset, such a crop reads as nothing.
  std::optional<engine::DecodedText> wholeRow{};
  // The network's steps between its characters at its own columns, which
  // grow with the columns read; 0: its reads give no steps.
  double stepsApart = 0;
  // Not found when the whole page is detected, only in a closer look at
  // part of it, as a block of its colour there.
  bool missedOnThePage = false;
  engine::DecodedText turnedOver{"", 0.3f};           // read with the block turned over
  float upsideDown = 0.0f;                            // the classifier's probability
};

// One read the fake was asked for.
struct FakeRead {
  std::size_t line;  // index into the lines
  int columns;       // the crop scaled to
  int paddedWidth;
  engine::Precision precision;
  cv::Size crop;
  bool turnedOver;
  bool acrossLines;  // the crop held this line and others after it along its middle, and was wider than each
};

class FakePage : public engine::PageNetworks, public engine::LineNetwork {
 public:
  explicit FakePage(std::vector<FakeLine> lines, cv::Size size = {1600, 1000});
  // White, each line's box a block of its own colour: red and green tell
  // the line, blue grows along the line from its start, so that a crop
  // read turned over is known.
  const cv::Mat& image() const { return image_; }

  // The page's lines but those it misses; in any other image (a look at
  // part of the page), the bounds of each line's colour there. Throws
  // std::logic_error once a line was read: all detection comes first.
  std::vector<engine::Quad> detect(const cv::Mat& page) override;
  double detectionScale(const cv::Size&) const override { return pageScale; }
  float upsideDownProbability(const cv::Mat& line) override;
  void readEach(std::span<const double> costs,
                const std::function<void(std::size_t, engine::LineNetwork&)>& read) override;
  engine::DecodedText read(const cv::Mat& crop, int columns, int paddedWidth, engine::Precision precision) override;

  double pageScale = 1;  // as the detector sees the page
  // Where set, an image of black ink on white (a stamp's ink alone) holds
  // one line, the ink's bounds, and a crop of only greys reads as this.
  std::string inkText;
  std::vector<cv::Size> looks;  // the images detected but the page, in the order asked
  std::vector<cv::Mat> detected;  // every image detected, the page's included, in the order asked
  std::vector<FakeRead> reads;  // in the order asked
  // The reads of one line, as they stood and alone in their crop, in order.
  std::vector<FakeRead> readsOf(std::size_t line) const;

 private:
  std::size_t lineIn(const cv::Mat& crop) const;
  std::vector<std::size_t> linesAlongTheMiddle(const cv::Mat& crop) const;

  std::vector<FakeLine> lines_;
  cv::Mat image_;
};

}  // namespace lexiren::testing
