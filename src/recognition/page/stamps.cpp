/*
 * Finds coloured strokes that lie against dark print, then either lifts them out as black on white
 * or greys them in the page. The search runs on a page scaled down where it is large, through
 * masks of 0 and 255, and gives rectangles in the page's own pixels. Those rectangles feed the
 * other two functions. Ink must be lifted before the page is faded, since a faded pixel has no
 * colour left to tell it by.
 */
#include "recognition/page/stamps.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "recognition/page/ink.h"

namespace lexiren::engine {

namespace {

// Per pixel of a BGR image: its brightest channel, and how far its darkest
// lies below.
struct Channels {
  cv::Mat brightest, colour;
};

// A BGR pixel of (40, 30, 200) gives brightest 200 and colour 170; a pure grey gives colour 0.
Channels channelsOf(const cv::Mat& bgr) {
  Channels c{cv::Mat(bgr.size(), CV_8UC1), cv::Mat(bgr.size(), CV_8UC1)};
  for (int y = 0; y < bgr.rows; ++y) {
    const cv::Vec3b* pixel = bgr.ptr<cv::Vec3b>(y);
    std::uint8_t* brightest = c.brightest.ptr<std::uint8_t>(y);
    std::uint8_t* colour = c.colour.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const std::uint8_t high = std::max({pixel[x][0], pixel[x][1], pixel[x][2]});
      brightest[x] = high;
      colour[x] = static_cast<std::uint8_t>(high - std::min({pixel[x][0], pixel[x][1], pixel[x][2]}));
    }
  }
  return c;
}

cv::Mat square(int side) { return cv::getStructuringElement(cv::MORPH_RECT, {side, side}); }

// Rectangles that overlap as one: a stamp's letters inside its frame.
std::vector<cv::Rect> merged(std::vector<cv::Rect> rects) {
  // The search starts over after each join, because the grown rectangle may now reach one already
  // passed. Each join removes a rectangle, so the loop ends, and no two left share a pixel.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t a = 0; a < rects.size() && !joined; ++a) {
      for (std::size_t b = a + 1; b < rects.size() && !joined; ++b) {
        if ((rects[a] & rects[b]).empty()) continue;
        rects[a] |= rects[b];
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
        joined = true;
      }
    }
  }
  return rects;
}

}  // namespace

std::vector<cv::Rect> stampsAcrossPrint(const cv::Mat& bgr, const Stamps& settings) {
  if (bgr.empty() || bgr.channels() != 3) return {};
  // Never enlarges: with mostSide 1600, a 3200 x 2400 page gets 0.5 and is looked at as 1600 x
  // 1200.
  const double scale = std::min(1.0, double(settings.mostSide) / std::max(bgr.cols, bgr.rows));
  cv::Mat page = bgr;
  // Sampled, not averaged: a stamp's strokes are wider than the step, and
  // keep their colour at their edges.
  if (scale < 1) cv::resize(bgr, page, cv::Size(), scale, scale, cv::INTER_NEAREST);
  const Channels c = channelsOf(page);
  const cv::Mat coloured = c.colour >= settings.coloured;
  const double pixels = double(page.total());
  if (cv::countNonZero(coloured) < settings.leastShare * pixels) return {};  // most pages: no colour to speak of
  cv::Mat fills;
  // Opening keeps only areas that hold the whole square, so thinner strokes drop out of the fills
  // and survive the subtraction below.
  cv::morphologyEx(coloured, fills, cv::MORPH_OPEN, square(settings.fillWidth));
  const cv::Mat strokes = coloured & ~fills;
  if (cv::countNonZero(strokes) < settings.leastShare * pixels) return {};
  const int paper = commonestValue(c.brightest);
  const cv::Mat print = (c.brightest < paper / 2) & (c.colour < settings.greyPrint);
  cv::Mat nearPrint, joined, labels, stats, centroids;
  // With the default settings no pixel is both stroke and print (colour at least 100 against under
  // 40), so print grows by one pixel to meet the strokes touching it.
  cv::dilate(print, nearPrint, square(3));
  // A side of 7 grows each stroke by 3 pixels every way, so strokes with up to 6 clear pixels
  // between them join.
  cv::dilate(strokes, joined, square(settings.strokeGap));
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
  // Per stamp (joined strokes): its strokes, and those against print.
  std::vector<int> inStrokes(static_cast<std::size_t>(count)), againstPrint(static_cast<std::size_t>(count));
  for (int y = 0; y < page.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const std::uint8_t* stroke = strokes.ptr<std::uint8_t>(y);
    const std::uint8_t* near = nearPrint.ptr<std::uint8_t>(y);
    for (int x = 0; x < page.cols; ++x) {
      if (!stroke[x]) continue;
      ++inStrokes[static_cast<std::size_t>(label[x])];
      if (near[x]) ++againstPrint[static_cast<std::size_t>(label[x])];
    }
  }
  std::vector<cv::Rect> stamps;
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  // Label 0 is the background. The least share now applies to each stamp alone: 3840 stroke pixels
  // on a 1600 x 1200 look, of which 39 must touch print.
  for (int k = 1; k < count; ++k) {
    const auto strokesOf = double(inStrokes[static_cast<std::size_t>(k)]);
    const auto againstOf = double(againstPrint[static_cast<std::size_t>(k)]);
    if (strokesOf < settings.leastShare * pixels || againstOf < settings.againstPrint * strokesOf) continue;
    const cv::Rect at(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                      stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
    // In the page's own pixels, a pixel of the look around each edge.
    auto inPage = [&](int v) { return static_cast<int>(v / scale); };
    // At scale 0.5, a box from 10 of width 20 becomes 18 to 63. The extra 1 makes up for
    // truncation, and the clip to the page removes what falls outside.
    const cv::Point from(inPage(at.x - 1), inPage(at.y - 1));
    const cv::Point to(inPage(at.x + at.width + 1) + 1, inPage(at.y + at.height + 1) + 1);
    stamps.push_back(cv::Rect(from, to) & whole);
  }
  return merged(std::move(stamps));
}

std::vector<StampInk> inkOfStamps(const cv::Mat& bgr, const std::vector<cv::Rect>& stamps, const Stamps& settings) {
  std::vector<StampInk> inks;
  for (const cv::Rect& stamp : stamps) {
    const cv::Mat coloured = channelsOf(bgr(stamp)).colour >= settings.coloured;
    cv::Mat ink(stamp.size(), CV_8UC3, cv::Scalar::all(255));
    ink.setTo(cv::Scalar::all(0), coloured);
    // The ink has its own pixels, so fading the page later leaves it as it is.
    inks.push_back({stamp, ink});
  }
  return inks;
}

cv::Mat withStampsFaded(cv::Mat bgr, const std::vector<cv::Rect>& stamps) {
  if (stamps.empty()) return bgr;
  // A caller that keeps its own reference raises the count to 2 and gets a copy; so does a Mat
  // over memory OpenCV did not allocate, where u is null.
  const bool alone = bgr.u != nullptr && bgr.u->refcount == 1;
  cv::Mat faded = alone ? bgr : bgr.clone();
  for (const cv::Rect& stamp : stamps) {
    for (int y = stamp.y; y < stamp.y + stamp.height; ++y) {
      cv::Vec3b* row = faded.ptr<cv::Vec3b>(y);
      for (int x = stamp.x; x < stamp.x + stamp.width; ++x) {
        const std::uint8_t brightest = std::max({row[x][0], row[x][1], row[x][2]});
        row[x] = cv::Vec3b(brightest, brightest, brightest);
      }
    }
  }
  return faded;
}

}  // namespace lexiren::engine
