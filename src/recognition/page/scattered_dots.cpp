#include "recognition/page/scattered_dots.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

namespace {

// A dot's neighbourhood: the pixels within two of it. The colour around a
// dot is the median of its neighbourhood.
constexpr int kAround = 5;

// The image's ink: darker than Otsu's threshold of its grey image, 1 for
// ink (made in the grey image's own buffer).
cv::Mat inkOf(const cv::Mat& bgr) {
  cv::Mat ink;
  cv::cvtColor(bgr, ink, cv::COLOR_BGR2GRAY);
  cv::threshold(ink, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return ink;
}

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

// A cheap bound on the dots: the share of ink pixels with at most
// `largestDot` ink pixels within two pixels of them. On every image
// measured (pages, receipts, forms, Chinese sets, faxes) it was at least the
// share of dots, so an image under the bar on it is not dotted, and the
// costly count of components (about 150 ms on a 300-dpi page) is skipped.
double sparseInkShare(const cv::Mat& ink, const ScatteredDots& settings) {
  double sparse = 0;
  cv::Mat around;
  forEachBand(ink.rows, settings.bandRows, kAround / 2, [&](int top, int bottom, int from, int to) {
    // Beyond the window's own rows is paper only where the image ends.
    cv::boxFilter(ink.rowRange(from, to), around, CV_8U, cv::Size(kAround, kAround), cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    const cv::Mat inBand = around.rowRange(top - from, bottom - from);
    sparse += cv::countNonZero((inBand <= settings.largestDot) & (ink.rowRange(top, bottom) > 0));
  });
  return sparse / static_cast<double>(ink.total());
}

// The ink components of a band's window, and which of them are dots whose
// pixels lie in the band: a component of the band is cut by the window's
// edge only if it reaches more than `largestDot` rows beyond the band, so a
// small one in the window is small in the image.
struct BandDots {
  cv::Mat labels;  // per pixel of the window, its component (0: paper)
  std::vector<uchar> dot;  // per component, 1 when it is a dot
  int countedHere = 0;     // dots whose top row lies in the band
};

BandDots findDots(const cv::Mat& ink, int top, int bottom, int from, int to, const ScatteredDots& settings) {
  cv::Mat stats, centroids;
  BandDots dots;
  const int components = cv::connectedComponentsWithStats(ink.rowRange(from, to), dots.labels, stats, centroids, 8, CV_32S);
  dots.dot.assign(static_cast<std::size_t>(components), 0);
  for (int c = 1; c < components; ++c) {
    if (stats.at<int>(c, cv::CC_STAT_AREA) > settings.largestDot) continue;
    dots.dot[static_cast<std::size_t>(c)] = 1;
    const int row = from + stats.at<int>(c, cv::CC_STAT_TOP);
    if (row >= top && row < bottom) ++dots.countedHere;
  }
  return dots;
}

int halo(const ScatteredDots& settings) { return std::max(settings.largestDot, kAround / 2); }

int countDots(const cv::Mat& ink, const ScatteredDots& settings) {
  int count = 0;
  forEachBand(ink.rows, settings.bandRows, halo(settings), [&](int top, int bottom, int from, int to) {
    count += findDots(ink, top, bottom, from, to, settings).countedHere;
  });
  return count;
}

}  // namespace

double dotShare(const cv::Mat& bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return 0;
  return static_cast<double>(countDots(inkOf(bgr), settings)) / static_cast<double>(bgr.total());
}

CleanedImage withoutScatteredDots(const cv::Mat& bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return {bgr};
  const cv::Mat ink = inkOf(bgr);
  if (sparseInkShare(ink, settings) <= settings.dotted) return {bgr};
  const int count = countDots(ink, settings);
  if (count < settings.fewestDots || static_cast<double>(count) / bgr.total() <= settings.dotted) return {bgr};
  cv::Mat around, cleaned = bgr.clone();
  forEachBand(bgr.rows, settings.bandRows, halo(settings), [&](int top, int bottom, int from, int to) {
    const BandDots dots = findDots(ink, top, bottom, from, to, settings);
    // The median filter repeats the window's edge rows, as it repeats the
    // image's: within the band, every neighbourhood lies in the window.
    cv::medianBlur(bgr.rowRange(from, to), around, kAround);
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
