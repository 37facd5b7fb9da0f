// Lines the detector missed between two lines of a stack: in small print
// set tight, seen at a fraction of its size, a line's letters run into the
// box of the line above, and the line gets no box of its own ("charge no
// more than the cost of distribution ..." between two lines of a licence's
// small print). The gap it leaves between the boxes still holds its ink.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"
#include "recognition/page/page_networks.h"

namespace lexiren::engine {

struct MissedLines {
  // Two boxes stacked, one above the other, leave a gap: none between the
  // lines of a paragraph, whose margins meet; a blank line between
  // paragraphs, which holds no ink. A gap from `leastGap` to `mostGap` of
  // the lower box's height with ink in at least `inkedRows` of its rows (a
  // rule crosses a few), and that no other box reaches into (a justified
  // line's words), is a line's...
  float leastGap = 0.3f;
  float mostGap = 1.5f;
  float inkedRows = 0.4f;
  // ...and is looked at again with the lines around it, scaled so that
  // their boxes stand this many pixels high for the detector, when that is
  // at least `finer` times as fine as the page was seen. A rendered A4 page
  // of a licence's small print at 300 dpi (seen at 0.27) lost two lines;
  // at 32 px both were found, at 24 only pieces of them (boxes under half
  // the page's line height), at 16 the look was no finer. The page went
  // from 0.047 to 0.033 order-free (tesseract 0.036); of the 214 documents
  // of the other benches, no gap was looked at but this page's.
  float detectedHeight = 32;
  float finer = 1.5f;
  // A look is no larger for the detector than a screen it sees at its own
  // size, and all of a page's looks together no larger than this many
  // times the page as it was seen: a page of stacked lines with ink in
  // every gap (small print whose every line ran into the next, or a
  // crafted image) costs a few detections, not one per gap.
  double mostPixels = 1920.0 * 1088.0;
  double pagesOfLooks = 4;
};

// Where to look again: around each pair of stacked boxes whose gap holds
// ink, and the lower one's height.
struct InkedGap {
  cv::Rect around;
  float lineHeight;
};
std::vector<InkedGap> gapsHoldingInk(const cv::Mat& page, const std::vector<Quad>& boxes, const MissedLines& settings);

// The boxes found in a finer look at `around` that are lines of their own:
// level with none of `boxes` they reach across (less than half their own
// height shared), and of about the height of the lines around them.
std::vector<Quad> linesOfTheirOwn(const std::vector<Quad>& boxes, const std::vector<Quad>& found);

// The page's boxes and the lines found in its gaps.
std::vector<Quad> withLinesMissedInGaps(const cv::Mat& page, std::vector<Quad> boxes, PageNetworks& networks,
                                        const MissedLines& settings);

}  // namespace lexiren::engine
