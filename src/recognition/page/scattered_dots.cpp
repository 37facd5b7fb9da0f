#include "recognition/page/scattered_dots.h"

#include <opencv2/imgproc.hpp>

namespace lexiren::engine {

namespace {

// A dot's neighbourhood: the pixels within two of it. The colour around a
// dot is the median of its neighbourhood.
constexpr int kAround = 5;

// The image's ink: darker than Otsu's threshold of its grey image.
cv::Mat inkOf(const cv::Mat& bgr) {
  cv::Mat gray, ink;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return ink;
}

// A cheap bound on the dots: the share of ink pixels with at most
// `largestDot` ink pixels within two pixels of them. On every image
// measured (pages, receipts, forms, Chinese sets, faxes) it was at least the
// share of dots, so an image under the bar on it is not dotted, and the
// costly count of components (about 150 ms on a 300-dpi page) is skipped.
double sparseInkShare(const cv::Mat& ink, const ScatteredDots& settings) {
  cv::Mat around;
  cv::boxFilter(ink, around, CV_8U, cv::Size(kAround, kAround), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
  const cv::Mat sparse = (around <= settings.largestDot) & (ink > 0);
  return static_cast<double>(cv::countNonZero(sparse)) / static_cast<double>(ink.total());
}

struct Dots {
  cv::Mat labels;  // per pixel, its ink component (0: paper)
  cv::Mat small;   // per component, 1 when it is a dot
  int count = 0;
};

Dots findDots(const cv::Mat& ink, const ScatteredDots& settings) {
  cv::Mat stats, centroids;
  Dots dots;
  const int components = cv::connectedComponentsWithStats(ink, dots.labels, stats, centroids, 8, CV_32S);
  dots.small = cv::Mat::zeros(1, components, CV_8U);
  for (int c = 1; c < components; ++c) {
    if (stats.at<int>(c, cv::CC_STAT_AREA) <= settings.largestDot) {
      dots.small.at<uchar>(0, c) = 1;
      ++dots.count;
    }
  }
  return dots;
}

}  // namespace

double dotShare(const cv::Mat& bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return 0;
  return static_cast<double>(findDots(inkOf(bgr), settings).count) / static_cast<double>(bgr.total());
}

CleanedImage withoutScatteredDots(const cv::Mat& bgr, const ScatteredDots& settings) {
  if (bgr.empty()) return {bgr};
  const cv::Mat ink = inkOf(bgr);
  if (sparseInkShare(ink, settings) <= settings.dotted) return {bgr};
  const Dots dots = findDots(ink, settings);
  if (dots.count < settings.fewestDots || static_cast<double>(dots.count) / bgr.total() <= settings.dotted) return {bgr};
  cv::Mat around, cleaned = bgr.clone();
  cv::medianBlur(bgr, around, kAround);
  for (int y = 0; y < bgr.rows; ++y) {
    const int* label = dots.labels.ptr<int>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (label[x] > 0 && dots.small.at<uchar>(0, label[x])) cleaned.at<cv::Vec3b>(y, x) = around.at<cv::Vec3b>(y, x);
    }
  }
  return {cleaned, true};
}

}  // namespace lexiren::engine
