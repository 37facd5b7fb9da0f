// One text line cut out of an image.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

// What to do with a vertical line (isVertical).
enum class VerticalLines { turned, asTheyStand };

// The box, grown by margin times the line's thickness on every side,
// straightened out into an upright crop; a vertical line is turned to lie
// along the crop unless asked otherwise. Empty for a degenerate box.
cv::Mat uprightCrop(const cv::Mat& bgr, const Quad& box, float margin,
                    VerticalLines vertical = VerticalLines::turned);

// The boxes, each level one that reaches into the letters of the line
// above or below it (the middle half of that line's box) trimmed back to
// them: on a page of small print detected at a fraction of its size, a
// loose box takes in half of the lines on either side, and its line reads
// as garbage. Boxes that only share their margins stay as they are: on
// tightly set text the reader needs that background to see the spaces.
std::vector<Quad> trimmedApart(std::vector<Quad> boxes);

// The crop cut down, about the middle of its letters' body (the band of
// rows densest with ink: the x-height of Latin print, the whole height of
// capitals and Chinese), to at most `times` that band's height: a loose
// box of a line of small print standing alone (a footnote on a page
// detected at a quarter of its size) otherwise leaves its letters too small
// once the crop is scaled to the reader's height, and it reads as garbage.
// Only rows without ink are cut.
cv::Mat withinRowsOfLetters(const cv::Mat& crop, float times);

// A line's margin: a fraction of its thickness.
struct LineMargin {
  float fraction = 0;
  // True when a neighbour above or below cut it short of the full margin.
  bool cutShort = false;
  // How much of the full margin the neighbours took, in the same measure.
  float lost = 0;
};

// For each box, the margin (a fraction of its thickness, at most
// `fraction`) that keeps its crop clear of the lines above and below it:
// on a dense page a full margin would take in the neighbours' letters.
std::vector<LineMargin> marginsClearOfNeighbours(const std::vector<Quad>& boxes, float fraction);

// The crop of a line whose neighbours took its margin, given rows of its
// own paper above and below, at most `room` on each side, until it is
// `times` as high as its letters' body (as withinRowsOfLetters finds it,
// dark print or light): between tightly set lines the reader has too
// little background above and below to see the spaces between words
// ("ADDRESS REFERENCEINVOICE" under a line 3 px above it). No row of the
// page is taken in: the neighbours' letters stay out.
cv::Mat withPaperAround(const cv::Mat& crop, float times, int room);

// How high crops are made about their letters' body, in times its height.
struct CropHeights {
  float alone = 0;  // at most, a line standing alone (withinRowsOfLetters)
  float tight = 0;  // at least, a line whose neighbours took its margin (withPaperAround)
};

// One line's crop, as the reader is given it.
struct LineCrop {
  cv::Mat pixels;  // empty for a degenerate box
  // No neighbour cut its margin short: a loose box's crop is cut down to
  // the rows about its letters (withinRowsOfLetters).
  bool standsAlone = false;
};

// The crop of a box with its margin. A line with neighbours close by has its
// margin cut short already, and needs all the background it has left, and
// the paper it lost.
LineCrop cropLine(const cv::Mat& bgr, const Quad& box, const LineMargin& margin, CropHeights heights);

}  // namespace lexiren::engine
