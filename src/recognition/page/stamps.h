// Stamps: coloured ink stamped across a page's print ("RECEIVED", "PAID").
// Where a stamp's strokes cross the lines beneath, the detector takes them
// into the stamp and the reader loses their letters; in the brightest of
// each pixel's channels a coloured stamp fades to a light grey while black
// print stays black.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace lexiren::engine {

struct Stamps {
  // Ink at least this coloured (its brightest channel this far above its
  // darkest) is a stamp's; a stamp's red or blue is 120 or more, a black
  // letter's fringes of colour in a JPEG far less.
  int coloured = 100;
  // Coloured areas this wide are fills (a highlighted row, a button), not
  // the strokes of a stamp, in pixels of the page as looked at (a stamp's
  // are 4 px wide on a form scanned at 100 dpi, 12 px at 300 dpi looked at
  // at 1600 px).
  int fillWidth = 15;
  // Strokes closer than this, in those pixels, are one stamp's.
  int strokeGap = 7;
  // A stamp holds at least this share of the page's pixels in strokes...
  double leastShare = 0.002;
  // ...and at least this share of its strokes lie against dark print: on
  // rendered forms, a stamp across their fields 0.024 to 0.045; the
  // coloured links and code of 28 rendered screens none.
  double againstPrint = 0.01;
  // Print is dark and grey: at most half as bright as the page's paper,
  // and coloured less than this.
  int greyPrint = 40;
  // The page is looked at for stamps at most this large on its longer side.
  int mostSide = 1600;
};

// Where stamps lie across the print of the BGR page, in its pixels: none on
// most pages.
std::vector<cv::Rect> stampsAcrossPrint(const cv::Mat& bgr, const Stamps& settings);

// A stamp's own ink, black on white, and where it lies in the page: its
// text is read there alone, as the page is read with it faded.
struct StampInk {
  cv::Rect at;
  cv::Mat ink;  // BGR, the size of `at`
};

// Each stamp's rectangle of the BGR page, its coloured ink black and the
// rest white.
std::vector<StampInk> inkOfStamps(const cv::Mat& bgr, const std::vector<cv::Rect>& stamps, const Stamps& settings);

// The page with each stamp's rectangle in the brightest of each pixel's
// channels, as grey: in the page's own pixels when nothing else holds them
// (the caller moved its only reference in), else in a copy.
cv::Mat withStampsFaded(cv::Mat bgr, const std::vector<cv::Rect>& stamps);

}  // namespace lexiren::engine
