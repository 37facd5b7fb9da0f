#include "recognition/page/scattered_dots.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

namespace {

// A dot's neighbourhood: the pixels within two of it. The colour around a
// dot is the median of its neighbourhood.
constexpr int kAround = 5;

// The image's rows in bands: each band [top, bottom) with `halo` rows more
// on either side where the image has them, the window a pass over the band
// looks at.
template <typename Visit>
void forEachBand(int rows, int bandRows, int halo, Visit visit) {
  const int band = std::max(bandRows, 1);
  for (int top = 0; top < rows; top += band) {
    const int bottom = std::min(top + band, rows);
    visit(top, bottom, std::max(top - halo, 0), std::min(bottom + halo, rows));
  }
}

// The grey image's histogram, counted band by band: the grey image never
// exists whole (at 20000 x 20000 it would take 400 MB).
std::array<std::uint64_t, 256> greyHistogram(const cv::Mat& bgr, int bandRows) {
  std::array<std::uint64_t, 256> histogram{};
  cv::Mat gray;
  forEachBand(bgr.rows, bandRows, 0, [&](int top, int bottom, int, int) {
    cv::cvtColor(bgr.rowRange(top, bottom), gray, cv::COLOR_BGR2GRAY);
    for (int y = 0; y < gray.rows; ++y) {
      const uchar* row = gray.ptr<uchar>(y);
      for (int x = 0; x < gray.cols; ++x) ++histogram[row[x]];
    }
  });
  return histogram;
}

// The window's ink, 1 where its grey is at most the threshold: what
// cv::threshold gives with THRESH_BINARY_INV.
cv::Mat inkOf(const cv::Mat& bgr, int from, int to, double threshold) {
  cv::Mat ink;
  cv::cvtColor(bgr.rowRange(from, to), ink, cv::COLOR_BGR2GRAY);
  cv::threshold(ink, ink, threshold, 1, cv::THRESH_BINARY_INV);
  return ink;
}

// A cheap bound on the dots: the share of ink pixels with at most
// `largestDot` ink pixels within two pixels of them. On every image
// measured (pages, receipts, forms, Chinese sets, faxes) it was at least the
// share of dots, so an image under the bar on it is not dotted, and the
// costly count of components (about 150 ms on a 300-dpi page) is skipped.
double sparseInkShare(const cv::Mat& bgr, double threshold, const ScatteredDots& settings) {
  double sparse = 0;
  cv::Mat around;
  forEachBand(bgr.rows, settings.bandRows, kAround / 2, [&](int top, int bottom, int from, int to) {
    const cv::Mat ink = inkOf(bgr, from, to, threshold);
    // Beyond the window's own rows is paper only where the image ends.
    cv::boxFilter(ink, around, CV_8U, cv::Size(kAround, kAround), cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    const cv::Mat inBand = around.rowRange(top - from, bottom - from);
    sparse += cv::countNonZero((inBand <= settings.largestDot) & (ink.rowRange(top - from, bottom - from) > 0));
  });
  return sparse / static_cast<double>(bgr.total());
}

// The ink components of a band's window, and which of them are dots whose
// pixels lie in the band: a component of the band is cut by the window's
// edge only if it reaches more than `largestDot` rows beyond the band, so a
// small one in the window is small in the image.
struct BandDots {
  cv::Mat labels;  // per pixel of the window, its component (0: paper)
  cv::Mat stats, centroids;  // per component, as cv::connectedComponentsWithStats gives them
  std::vector<uchar> dot;  // per component, 1 when it is a dot
  int countedHere = 0;     // dots whose top row lies in the band
};

BandDots findDots(const cv::Mat& bgr, double threshold, int top, int bottom, int from, int to,
                  const ScatteredDots& settings) {
  BandDots dots;
  const int components = cv::connectedComponentsWithStats(inkOf(bgr, from, to, threshold), dots.labels, dots.stats,
                                                          dots.centroids, 8, CV_32S);
  const cv::Mat& stats = dots.stats;
  dots.dot.assign(static_cast<std::size_t>(components), 0);
  for (int c = 1; c < components; ++c) {
    if (stats.at<int>(c, cv::CC_STAT_AREA) > settings.largestDot) continue;
    dots.dot[static_cast<std::size_t>(c)] = 1;
    const int row = from + stats.at<int>(c, cv::CC_STAT_TOP);
    if (row >= top && row < bottom) ++dots.countedHere;
  }
  return dots;
}

// A colon's dots after a letter are kept: at 100 dpi each is a pixel or
// two, and painted over, "Phone: 8192" reads "Phone 8192". Two dots one
// over the other, their centres at most kColonLean pixels apart across and
// kColonSpan down, each with a letter's ink (no dot) within kColonGap
// pixels to its left, level with it. Dust seldom stands so.
constexpr double kColonLean = 1.5;
constexpr int kColonSpan = 12;
constexpr int kColonGap = 5;

// A band's window takes in, on either side, each colon's other dot and the
// letter beside it.
int halo(const ScatteredDots& settings) {
  return std::max({settings.largestDot, kAround / 2, kColonSpan + 2 * settings.largestDot});
}

// True when the dot's row, within a row of its centre, holds a letter's
// ink within kColonGap pixels left of the dot.
bool besideALetter(const BandDots& dots, int component) {
  const int left = dots.stats.at<int>(component, cv::CC_STAT_LEFT);
  const int y = static_cast<int>(std::lround(dots.centroids.at<double>(component, 1)));
  for (int row = std::max(y - 1, 0); row <= std::min(y + 1, dots.labels.rows - 1); ++row) {
    const int* label = dots.labels.ptr<int>(row);
    for (int x = left - 1; x >= std::max(left - kColonGap, 0); --x) {
      if (label[x] > 0 && !dots.dot[static_cast<std::size_t>(label[x])]) return true;
    }
  }
  return false;
}

// True when the dot is one of a colon's two (kColonLean, kColonSpan), the
// other found among the labels within kColonSpan rows over or under it.
bool partOfAColon(const BandDots& dots, int component) {
  if (!besideALetter(dots, component)) return false;
  const double cx = dots.centroids.at<double>(component, 0), cy = dots.centroids.at<double>(component, 1);
  // A dot's pixels lie within 2 of its centre.
  const int x0 = std::max(static_cast<int>(std::floor(cx - kColonLean)) - 2, 0);
  const int x1 = std::min(static_cast<int>(std::ceil(cx + kColonLean)) + 2, dots.labels.cols - 1);
  const int y0 = std::max(static_cast<int>(std::floor(cy)) - kColonSpan - 2, 0);
  const int y1 = std::min(static_cast<int>(std::ceil(cy)) + kColonSpan + 2, dots.labels.rows - 1);
  for (int y = y0; y <= y1; ++y) {
    const int* label = dots.labels.ptr<int>(y);
    for (int x = x0; x <= x1; ++x) {
      const int other = label[x];
      if (other <= 0 || other == component || !dots.dot[static_cast<std::size_t>(other)]) continue;
      const double dx = dots.centroids.at<double>(other, 0) - cx, dy = dots.centroids.at<double>(other, 1) - cy;
      if (std::abs(dx) <= kColonLean && std::abs(dy) >= 2 && std::abs(dy) <= kColonSpan && besideALetter(dots, other)) {
        return true;
      }
    }
  }
  return false;
}

int countDots(const cv::Mat& bgr, double threshold, const ScatteredDots& settings) {
  int count = 0;
  forEachBand(bgr.rows, settings.bandRows, halo(settings), [&](int top, int bottom, int from, int to) {
    count += findDots(bgr, threshold, top, bottom, from, to, settings).countedHere;
  });
  return count;
}

}  // namespace

double otsuThreshold(const std::array<std::uint64_t, 256>& histogram) {
  // As cv::threshold finds it (THRESH_OTSU on 8-bit images): the grey level
  // that best parts the two classes, the first of equals.
  std::uint64_t total = 0;
  for (const std::uint64_t count : histogram) total += count;
  if (total == 0) return 0;
  const double scale = 1.0 / static_cast<double>(total);
  double mu = 0;
  for (int i = 0; i < 256; ++i) mu += i * static_cast<double>(histogram[static_cast<std::size_t>(i)]);
  mu *= scale;
  double mu1 = 0, q1 = 0, maxSigma = 0, best = 0;
  for (int i = 0; i < 256; ++i) {
    const double p = static_cast<double>(histogram[static_cast<std::size_t>(i)]) * scale;
    mu1 *= q1;
    q1 += p;
    const double q2 = 1.0 - q1;
    if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1.0 - FLT_EPSILON) continue;
    mu1 = (mu1 + i * p) / q1;
    const double mu2 = (mu - q1 * mu1) / q2;
    const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
    if (sigma > maxSigma) {
      maxSigma = sigma;
      best = i;
    }
  }
  return best;
}

double dotShare(const cv::Mat& bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return 0;
  const double threshold = otsuThreshold(greyHistogram(bgr, settings.bandRows));
  return static_cast<double>(countDots(bgr, threshold, settings)) / static_cast<double>(bgr.total());
}

CleanedImage withoutScatteredDots(cv::Mat bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return {bgr};
  const double threshold = otsuThreshold(greyHistogram(bgr, settings.bandRows));
  if (sparseInkShare(bgr, threshold, settings) <= settings.dotted) return {bgr};
  const int count = countDots(bgr, threshold, settings);
  if (count < settings.fewestDots || static_cast<double>(count) / bgr.total() <= settings.dotted) return {bgr};
  const bool keepColons = static_cast<double>(count) / static_cast<double>(bgr.total()) <= settings.keepsColons;
  const bool alone = bgr.u != nullptr && bgr.u->refcount == 1;
  cv::Mat around, cleaned = alone ? bgr : bgr.clone();
  // Painted in place, a band's window shares its first rows with the band
  // above, already painted: those rows are kept as they were, for it.
  cv::Mat above, window;
  const int haloRows = halo(settings);
  forEachBand(bgr.rows, settings.bandRows, haloRows, [&](int top, int bottom, int from, int to) {
    if (alone && from < top) {
      cv::vconcat(above, bgr.rowRange(top, to), window);
    } else {
      window = bgr.rowRange(from, to);
    }
    BandDots dots = findDots(window, threshold, top - from, bottom - from, 0, to - from, settings);
    // All found before any is kept: a colon's second dot still sees its first as a dot.
    std::vector<int> colons;
    for (std::size_t c = 1; keepColons && c < dots.dot.size(); ++c) {
      if (dots.dot[c] && partOfAColon(dots, static_cast<int>(c))) colons.push_back(static_cast<int>(c));
    }
    for (const int c : colons) dots.dot[static_cast<std::size_t>(c)] = 0;
    // The median filter repeats the window's edge rows, as it repeats the
    // image's: within the band, every neighbourhood lies in the window.
    cv::medianBlur(window, around, kAround);
    // (the window holds the rows as they were: the next window's first ones
    // are among them, however thin the bands)
    if (alone) above = window.rowRange(std::max(bottom - haloRows, 0) - from, bottom - from).clone();
    for (int y = top; y < bottom; ++y) {
      const int* label = dots.labels.ptr<int>(y - from);
      const auto* median = around.ptr<cv::Vec3b>(y - from);
      auto* out = cleaned.ptr<cv::Vec3b>(y);
      for (int x = 0; x < bgr.cols; ++x) {
        if (label[x] > 0 && dots.dot[static_cast<std::size_t>(label[x])]) out[x] = median[x];
      }
    }
  });
  return {cleaned, true};
}

}  // namespace lexiren::engine
