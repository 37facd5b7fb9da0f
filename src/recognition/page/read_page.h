// The page pipeline: from an image to its regions, each stage in order
// (docs/pipeline.md), the networks behind PageNetworks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/direction.h"
#include "recognition/page/framing.h"
#include "recognition/page/geometry.h"
#include "recognition/page/line_reading.h"
#include "recognition/page/missed_lines.h"
#include "recognition/page/page_networks.h"
#include "recognition/page/scattered_dots.h"
#include "recognition/page/stamps.h"

namespace lexiren::engine {

class ChineseScript;

struct PageSettings {
  Stamps stamps;
  ScatteredDots dots;
  Framing framing;
  DirectionSettings direction;
  MissedLines missedLines;
  ReadingSettings reading;
  // Below this mean character probability a region is almost always a false
  // detection (texture, noise) read as garbage, so it is reported without text.
  float minimumConfidence = 0.5f;
};

struct PageRegion {
  std::optional<std::string> text;  // none: read with too little confidence
  float confidence = 0;
  // In the image's own pixels, each corner named for the text: on a page
  // read turned over, its top-left corner lies at the image's bottom right.
  Quad box;
};

// A stamp's ink alone, framed as a small image is, and the lines found in
// it, in the page's detection: reads never run the detector, which may be
// detecting the next image meanwhile.
struct DetectedStamp {
  cv::Rect at;  // in the image's pixels
  int border = 0;
  cv::Mat ink;  // framed
  std::vector<Quad> boxes;
};

// A page up to its text boxes, which the rest of its reading starts from:
// made by detection alone (PageNetworks::detect), so that the next image's
// can be made while this one's lines are read.
struct DetectedPage {
  cv::Size imageSize;
  bool painted = false;  // its stray dots were painted over
  int border = 0;        // the frame around a small image
  cv::Mat page;          // the image cleaned and framed
  std::vector<Quad> boxes;
  std::vector<DetectedStamp> stamps;  // faded in the page, read alone
};

DetectedPage detectPage(cv::Mat image, PageNetworks& networks, const PageSettings& settings);

// The regions of a detected page in reading order, then those of its
// stamps' own text. With `script`, a
// traditional Chinese text gets the characters read in simplified form in
// traditional form.
std::vector<PageRegion> readDetectedPage(DetectedPage detected, PageNetworks& networks, const PageSettings& settings,
                                         ChineseScript* script = nullptr);

// The regions of an 8-bit BGR image in reading order: detectPage, then
// readDetectedPage.
std::vector<PageRegion> readPage(const cv::Mat& image, PageNetworks& networks, const PageSettings& settings,
                                 ChineseScript* script = nullptr);

}  // namespace lexiren::engine
