// Which way up the text of a page stands: a page scanned upside down is
// read turned the right way up.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"
#include "recognition/page/line_reading.h"
#include "recognition/page/page_networks.h"

namespace lexiren::engine {

struct DirectionSettings {
  int sampledLines = 8;  // the widest horizontal lines are asked
  // Below this mean probability of 180 degrees, with no line on its own
  // sure of it, the image stands the right way up...
  float surelyUpright = 0.3f;
  // ...and it stands on its head when this share of the lines is each at
  // least this sure of it. Between the two, the lines most sure of it are
  // read both ways to decide: on a form the widest "lines" are often rules,
  // stamps or noise, and the network's guess on those once turned a
  // right-way-up page.
  float agreeing = 0.75f, surelyTurned = 0.9f;
  int readBothWays = 4;
  // Read both ways, the page is turned only when its lines read turned
  // have a mean confidence higher by this clear margin, so that a
  // right-way-up page stays as it is when both ways read as poorly...
  float clearMargin = 0.05f;
  // ...and only the start of a long line is read, at most this many times
  // its height (about 400 of the reader's columns), which says as much at
  // less cost.
  double pieceAspect = 8.0;
};

// What the widest lines say of the image's direction; when they are in
// doubt, the lines to read both ways.
struct DirectionVote {
  enum Kind { upright, upsideDown, doubtful } kind = upright;
  std::vector<Quad> lines;
};

DirectionVote voteOnDirection(PageNetworks& networks, const cv::Mat& bgr, const std::vector<Quad>& boxes,
                              const DirectionSettings& settings);

// True when the lines read turned over say more than read as they stand
// (see clearMargin). Each is cropped with the full margin, standing alone.
bool readsBetterTurned(PageNetworks& networks, const cv::Mat& bgr, const std::vector<Quad>& lines,
                       const DirectionSettings& settings, const ReadingSettings& reading);

// The boxes of an image as they stand in the image turned by 180 degrees,
// each with its corners renamed for the turned text. Turning twice gives the
// boxes back.
std::vector<Quad> turnedHalfway(const std::vector<Quad>& boxes, const cv::Size& size);

struct FreeBuffer {
  void operator()(void* p) const { std::free(p); }
};

// The image turned by 180 degrees, but only where crops of these boxes of
// it (cropLine, grown by at most `margin` of a box's larger side) look,
// with room for the interpolation around them; every such crop is the one
// the whole turned image gives. The rest is zeros: its buffer comes from
// calloc, whose untouched pages take no memory, so a huge page costs what
// the boxes cover, not a second copy of itself.
struct PartlyTurned {
  std::unique_ptr<void, FreeBuffer> buffer;
  cv::Mat image;
};
PartlyTurned turnedWhereCropped(const cv::Mat& bgr, const std::vector<Quad>& turnedBoxes, float margin);

}  // namespace lexiren::engine
