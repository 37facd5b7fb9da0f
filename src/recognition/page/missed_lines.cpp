#include "recognition/page/missed_lines.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "recognition/page/boxes_by_height.h"
#include "recognition/page/ink.h"

namespace lexiren::engine {

namespace {

cv::Rect pixelsOf(const cv::Rect2f& r, const cv::Size& page) {
  const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
  const int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
  return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(cv::Point(0, 0), page);
}

float sharedAcross(float a0, float a1, float b0, float b1) { return std::min(a1, b1) - std::max(a0, b0); }

// The nearest level box below `above`, its centre below its bottom, that
// shares at least half the narrower one's width, among the boxes reaching
// into the band below it that a gap may span.
const PlacedBox* stackedBelow(std::size_t above, const BoxesByHeight& index, const MissedLines& settings) {
  const PlacedBox& a = index[above];
  const PlacedBox* nearest = nullptr;
  for (std::size_t k : index.reaching(a.bottom(), a.bottom() + (settings.mostGap + 1) * a.bounds.height)) {
    const PlacedBox& b = index[k];
    if (k == above || !isLevel(b.quad) || b.centre().y <= a.bottom()) continue;
    const float shared = sharedAcross(a.bounds.x, a.right(), b.bounds.x, b.right());
    if (shared < 0.5f * std::min(a.bounds.width, b.bounds.width)) continue;
    if (!nearest || b.bounds.y < nearest->bounds.y) nearest = &b;
  }
  return nearest;
}

// Whether at least `share` of the band's rows hold ink, as it stands
// against the paper around: a row holds it where one pixel in
// `kInkedPixels` or more is ink, a few strokes of letters, not a speck.
bool holdsInk(const cv::Mat& page, const cv::Rect& around, const cv::Rect& band, float share) {
  constexpr int kInkedPixels = 50;
  const cv::Mat inBand = inkOf(page(around))(band - around.tl());
  int inked = 0;
  for (int y = 0; y < inBand.rows; ++y) inked += cv::countNonZero(inBand.row(y)) * kInkedPixels >= inBand.cols ? 1 : 0;
  return inked >= share * float(inBand.rows);
}

}  // namespace

std::vector<InkedGap> gapsHoldingInk(const cv::Mat& page, const std::vector<Quad>& boxes, const MissedLines& settings) {
  std::vector<PlacedBox> placed;
  for (const Quad& q : boxes) placed.emplace_back(q);
  const BoxesByHeight index(placed);
  std::vector<InkedGap> gaps;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const PlacedBox& a = placed[k];
    const PlacedBox* b = isLevel(a.quad) ? stackedBelow(k, index, settings) : nullptr;
    if (!b) continue;
    const float lower = std::min(a.bounds.height, b->bounds.height);
    const float gap = b->bounds.y - a.bottom();
    if (gap < settings.leastGap * lower || gap > settings.mostGap * lower) continue;
    const float left = std::max(a.bounds.x, b->bounds.x), right = std::min(a.right(), b->right());
    const cv::Rect band = pixelsOf({left, a.bottom(), right - left, gap}, page.size());
    if (band.height < 2 || band.width < 2) continue;
    // A gap that other boxes reach into is no line's: the words of a
    // justified line between, a neighbour's tall letters.
    const std::vector<std::size_t> inGap = index.reaching(float(band.y), float(band.y + band.height));
    const bool reached = std::any_of(inGap.begin(), inGap.end(), [&](std::size_t c) {
      return &placed[c] != &a && &placed[c] != b && (cv::Rect2f(band) & placed[c].bounds).area() > 0;
    });
    const float x0 = std::min(a.bounds.x, b->bounds.x) - lower, x1 = std::max(a.right(), b->right()) + lower;
    const float y0 = a.bounds.y - lower / 2, y1 = b->bottom() + lower / 2;
    const cv::Rect both = pixelsOf({x0, y0, x1 - x0, y1 - y0}, page.size());
    if (!reached && holdsInk(page, both, band, settings.inkedRows)) gaps.push_back({both, lower});
  }
  return gaps;
}

std::vector<Quad> linesOfTheirOwn(const std::vector<Quad>& boxes, const std::vector<Quad>& found) {
  std::vector<PlacedBox> kept;
  for (const Quad& q : boxes) kept.emplace_back(q);
  const float typical = medianOver(kept, [](const PlacedBox& b) { return b.bounds.height; });
  std::vector<Quad> own;
  for (const Quad& q : found) {
    const PlacedBox f(q);
    if (!isLevel(q) || f.bounds.height < 0.5f * typical || f.bounds.height > 1.5f * typical) continue;
    const bool levelWithOne = std::any_of(kept.begin(), kept.end(), [&](const PlacedBox& k) {
      return sharedAcross(f.bounds.x, f.right(), k.bounds.x, k.right()) > 0 &&
             sharedAcross(f.bounds.y, f.bottom(), k.bounds.y, k.bottom()) >= 0.5f * f.bounds.height;
    });
    if (levelWithOne) continue;
    kept.push_back(f);
    own.push_back(q);
  }
  return own;
}

namespace {

struct Look {
  cv::Rect around;
  double scale;
};

// The pixels the detector sees of `around` at `scale`.
double detectorPixels(const cv::Rect& around, double scale) { return double(around.area()) * scale * scale; }

// Gaps whose looks overlap are looked at once, together, at the finer of
// their scales (the gaps of a paragraph's lines, one after the other),
// while that look stays within `mostPixels` for the detector.
std::vector<Look> looksAt(std::vector<InkedGap> gaps, const MissedLines& settings) {
  std::sort(gaps.begin(), gaps.end(), [](const InkedGap& a, const InkedGap& b) { return a.around.y < b.around.y; });
  auto scaleFor = [&](float lineHeight) {
    return std::min(1.0, double(settings.detectedHeight) / std::max(double(lineHeight), 1.0));
  };
  std::vector<Look> looks;
  for (const InkedGap& gap : gaps) {
    const double scale = scaleFor(gap.lineHeight);
    const auto joins = std::find_if(looks.begin(), looks.end(), [&](const Look& look) {
      return (look.around & gap.around).area() > 0 &&
             detectorPixels(look.around | gap.around, std::max(look.scale, scale)) <= settings.mostPixels;
    });
    if (joins == looks.end()) looks.push_back({gap.around, scale});
    else *joins = {joins->around | gap.around, std::max(joins->scale, scale)};
  }
  return looks;
}

}  // namespace

std::vector<Quad> withLinesMissedInGaps(const cv::Mat& page, std::vector<Quad> boxes, PageNetworks& networks,
                                        const MissedLines& settings) {
  const double pageScale = networks.detectionScale(page.size());
  // No look sees more than the page's own pixels: a page seen at (nearly)
  // its own size, a screen, has no gap worth measuring.
  if (settings.finer * pageScale > 1.0) return boxes;
  double budget = settings.pagesOfLooks * double(page.size().area()) * pageScale * pageScale;
  std::vector<Quad> found;
  for (const auto& [around, scale] : looksAt(gapsHoldingInk(page, boxes, settings), settings)) {
    const double pixels = detectorPixels(around, scale);
    if (scale < settings.finer * pageScale || pixels > settings.mostPixels || pixels > budget) continue;
    budget -= pixels;
    cv::Mat crop;
    cv::resize(page(around), crop, cv::Size(), scale, scale, cv::INTER_AREA);
    for (Quad q : networks.detect(crop)) {
      // A line the look's top or bottom cuts is only part of one.
      const cv::Rect2f bounds = boundsOf(q);
      if (bounds.y < 1 || bounds.y + bounds.height > float(crop.rows - 1)) continue;
      for (cv::Point2f& p : q)
        p = cv::Point2f(float(p.x / scale) + float(around.x), float(p.y / scale) + float(around.y));
      found.push_back(q);
    }
  }
  for (const Quad& q : linesOfTheirOwn(boxes, found)) boxes.push_back(q);
  return boxes;
}

}  // namespace lexiren::engine
