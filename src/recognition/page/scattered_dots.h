// Scattered dots: the dust and noise of a faxed or photocopied page. Dense
// enough, they hide the lines from the detector and the spaces from the
// reader.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace lexiren::engine {

struct ScatteredDots {
  int largestDot = 4;  // in pixels of ink: an ink blot this small or smaller is a stray dot
  // Dots per pixel above which an image counts as dotted. A clean page of
  // small print has about 1 in 10000 (the dots of i and j, full stops); a
  // faxed page read as nothing had 1 in 12.
  double dotted = 1.0 / 500;
  int fewestDots = 200;  // and at least so many: a tiny crop's few dots are no noise
  // A colon's dots after a letter are kept on an image with at most this
  // many dots per pixel: thicker, the dust itself stands in such pairs
  // beside the letters (a fax of 1 dot in 19 pixels read 0.20 to 0.25
  // order-free with them kept; faxed forms of 1 in 50 to 1 in 460, their
  // colons kept, 0.101 to 0.078).
  double keepsColons = 1.0 / 60;
  // Every pass over the image works on bands of this many rows (and a few
  // more around them), with the same result as over the whole: the maps it
  // needs then cost a band's pixels, not the image's (a 20000 x 20000 page
  // took 3.2 GB with whole maps).
  int bandRows = 512;
};

// Otsu's threshold of a grey image with this histogram, as cv::threshold
// finds it (THRESH_OTSU): pixels at or below it are ink.
double otsuThreshold(const std::array<std::uint64_t, 256>& histogram);

// Stray ink dots of at most `largestDot` pixels, as a share of the image's
// pixels (ink: at most Otsu's threshold of the grey image).
double dotShare(const cv::Mat& bgr, const ScatteredDots& settings);

struct CleanedImage {
  cv::Mat image;
  bool painted = false;  // the image was dotted, and its dots are painted over
};

// The image with its stray dots painted over with the colour around them
// when it is dotted; else the image itself. The dots are painted over in
// the image's own pixels when nothing else holds them (the caller moved its
// only reference in), else in a copy: a dotted page of 20000 x 20000 then
// never exists twice (1.2 GB more). Either way the pixels come out the same.
CleanedImage withoutScatteredDots(cv::Mat bgr, const ScatteredDots& settings);

}  // namespace lexiren::engine
