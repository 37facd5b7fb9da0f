#include "recognition/page/printed_rows.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "recognition/page/boxes_by_height.h"

namespace lexiren::engine {

namespace {

// A page of running text: half its lines at least this many times as wide
// as high. Receipts, forms, listings and dialogs print short lines.
constexpr float kRunningText = 8.0f;
// A column of running text: at least this many lines, each within this
// many heights below the one above, starting within this fraction of a
// height of one another, half of them running text and half ending within
// this many heights (a long word) of the column's right edge: its lines
// fill the column. A listing's last field starts at one place too, but
// ends where its text does.
constexpr std::size_t kColumnLines = 4;
constexpr std::size_t kColumnReach = 8;
constexpr float kLinePitch = 2.5f;
constexpr float kSameStart = 0.5f;
constexpr float kRagged = 3.0f;
// A column of running text parts a row only where it is a text of its
// own, beside a sidebar or a table at another pitch: fewer than this share
// of its lines have a line level with them (their centres within this
// share of a height, across the page's slope) on the other side of the
// gap. On a listing each row's fields stand side by side on one baseline,
// whatever their shape; lines at another pitch meet only now and then.
constexpr float kPartnered = 0.75f;
constexpr float kLevelWith = 0.25f;
// Lines of one row are of about one height. On a receipt photographed a
// little turned, an amount at the right edge stands higher or lower than
// its label by half a line, so rows are also told across the page's own
// slope: the median of its long boxes' (at least this many heights wide),
// each counted by its width (the detector sets short words' boxes upright
// on a turned page).
constexpr float kHeights = 1.5f;
constexpr float kLongLine = 2.0f;
// A rule: a column of pixels (give or take one, on a turned scan) over
// this share of the gap's height, each at least this much darker than
// the pixels beside it up to this far on either side, or lighter on a dark
// page: a spreadsheet's faint grid counts, the uneven light of a photograph
// does not.
constexpr float kRuleDepth = 0.9f;
constexpr int kRuleContrast = 16;
constexpr int kRuleSide = 4;
// A cell's text box takes in its margin, and the rule beside it with it:
// the rule is looked for this share of a height into each box, down the
// height of both. A letter's strokes are too short to pass for one.
constexpr float kRuleReach = 0.5f;

using Line = PlacedBox;

float aspectOf(const Line& line) { return line.bounds.width / std::max(line.height, 1.0f); }

bool holdsVerticalText(const std::vector<Line>& lines) {
  return medianOver(lines, [](const Line& line) { return line.bounds.height / std::max(line.bounds.width, 1.0f); }) >=
         kVerticalAspect;
}

bool holdsRunningText(const std::vector<Line>& lines) { return medianOver(lines, aspectOf) >= kRunningText; }

float slopeOfPage(const std::vector<Line>& lines) {
  std::vector<std::pair<float, float>> slopes;  // and their widths
  float total = 0;
  for (const Line& line : lines) {
    const cv::Point2f top = line.quad[1] - line.quad[0];
    if (!standsOnARow(line.quad) || top.x < kLongLine * line.height) continue;
    slopes.emplace_back(top.y / top.x, top.x);
    total += top.x;
  }
  std::sort(slopes.begin(), slopes.end());
  float reached = 0;
  for (const auto& [slope, width] : slopes) {
    if ((reached += width) >= total / 2) return slope;
  }
  return 0.0f;
}

// How far b's centre lies below a's, across the page's slope.
float offsetAcross(const Line& a, const Line& b, float slope) {
  const cv::Point2f ca = centreOf(a.bounds), cb = centreOf(b.bounds);
  return (cb.y - slope * cb.x) - (ca.y - slope * ca.x);
}

// Unlike pieces of a line, a box of one or two characters (a listing's
// one-letter field, its box tight around a capital or a digit, at most
// kShortBox heights wide) joins a row down to this share of the row's
// height; a vertical line is far higher than the row.
constexpr float kLetterHeight = 0.4f;
constexpr float kShortBox = 2.0f;

bool onOneTurnedRow(const Line& a, const Line& b, float slope) {
  // At least one of them lies level along the row: two vertical lines side
  // by side are columns, read right to left.
  const bool aStands = standsOnARow(a.quad), bStands = standsOnARow(b.quad);
  auto isShort = [](const Line& line) { return line.bounds.width < kShortBox * line.height; };
  if (!(aStands || bStands) || !(aStands || isShort(a)) || !(bStands || isShort(b))) return false;
  const float lower = std::min(a.height, b.height), higher = std::max(a.height, b.height);
  if (higher <= kHeights * lower) return shareARow(offsetAcross(a, b, slope), lower);
  const Line& smaller = a.height < b.height ? a : b;
  return isShort(smaller) && standsOnARow((a.height < b.height ? b : a).quad) && lower >= kLetterHeight * higher &&
         shareARow(offsetAcross(a, b, slope), higher);
}

// The lines by the height they stand at, and the rows each may share.
class LinesByHeight : public BoxesByHeight {
 public:
  LinesByHeight(const std::vector<Line>& lines, float slope) : BoxesByHeight(lines) {
    float widest = 0;
    for (const Line& line : lines) widest = std::max(widest, line.right());
    drift_ = std::abs(slope) * widest;
  }

  // Every line that may share a row with this one: within a letter's
  // reach of its height, and as far as the page's slope moves a row from
  // one side of the page to the other.
  std::vector<std::size_t> mayShareARow(const Line& line) const {
    const float reach = line.height / kLetterHeight + drift_;
    return reaching(line.bounds.y - reach, line.bottom() + reach);
  }

 private:
  float drift_ = 0;
};

// Where a rule between two lines would run: down the whole height of
// both, from reach of a height inside the left one to as far inside the
// right one.
cv::Rect2f whereARuleRuns(const Line& left, const Line& right, float reach) {
  const float top = std::min(left.bounds.y, right.bounds.y), bottom = std::max(left.bottom(), right.bottom());
  const float into = reach * std::min(left.height, right.height);
  return {left.right() - into, top, right.bounds.x - left.right() + 2 * into, bottom - top};
}

// The page's pixels in `area`, in grey.
cv::Mat greyOf(const cv::Mat& page, const cv::Rect& area) {
  cv::Mat grey;
  if (page.channels() == 1) {
    grey = page(area).clone();
  } else {
    cv::cvtColor(page(area), grey, page.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  return grey;
}

// A speck: a short box whose ink (pixels at least kSpeckContrast from the
// box's median, paper on a light page or a dark one: a faint photographed
// digit's strokes count) is fewer pixels than kSpeckInk of its height
// squared, less than a full stop's. The detector boxes the dust of a scan;
// joined to a row, it carries the row's box across the page, where it
// passes for a line of running text.
constexpr int kSpeckContrast = 32;
constexpr float kSpeckInk = 1.0f / 36;

bool isSpeck(const cv::Mat& page, const Line& line) {
  if (line.bounds.width >= kShortBox * line.height) return false;
  const cv::Rect area = cv::Rect(line.bounds) & cv::Rect(0, 0, page.cols, page.rows);
  if (area.empty()) return false;
  const cv::Mat grey = greyOf(page, area);
  std::vector<std::uint8_t> values(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  const int paper = values[values.size() / 2];
  const auto ink = std::count_if(values.begin(), values.end(),
                                 [paper](std::uint8_t v) { return std::abs(int{v} - paper) >= kSpeckContrast; });
  // A box with no ink to be seen (faint print) is no speck for all that.
  return ink > 0 && static_cast<float>(ink) < kSpeckInk * line.height * line.height;
}

// Lines of one row may overlap along it by up to this many heights, more
// than pieces of a line do (kOverlap): on tightly set monospace print the
// detector's margins reach into the next field's letters, and a
// terminal's listing read "lrwxrwxrwx 1" apart from "root root 28 ...".
constexpr float kRowOverlap = 1.0f;

// The nearest line on a's row to its right, however far, unless another
// box stands in the gap on that row (its middle between them, level with
// a across the page's slope): a piece of the row that is not on it (turned,
// or of another height) keeps its place between them. Specks are not on
// any row.
std::optional<std::size_t> nextOnRow(const LinesByHeight& lines, std::size_t a, float slope,
                                     const std::vector<bool>& specks) {
  std::optional<std::size_t> nearest;
  float nearestGap = 0;
  const std::vector<std::size_t> near = lines.mayShareARow(lines[a]);
  for (std::size_t b : near) {
    if (b == a || specks[b] || lines[b].bounds.x <= lines[a].bounds.x || !onOneTurnedRow(lines[a], lines[b], slope)) {
      continue;
    }
    const float gap = lines[b].bounds.x - lines[a].right();
    if (gap < -kRowOverlap * std::max(lines[a].height, lines[b].height)) continue;
    if (!nearest || gap < nearestGap) nearest = b, nearestGap = gap;
  }
  if (!nearest) return nearest;
  const Line &left = lines[a], &right = lines[*nearest];
  for (std::size_t k : near) {
    const float middle = centreOf(lines[k].bounds).x;
    if (k != a && k != *nearest && !specks[k] && middle > left.right() && middle < right.bounds.x &&
        shareARow(offsetAcross(left, lines[k], slope), std::min(left.height, lines[k].height))) {
      return std::nullopt;
    }
  }
  return nearest;
}

// The lines that start where a does, one under another at a line's pitch
// above and below it, a among them: up to kColumnReach each way, enough to
// tell what kind of column it is.
std::vector<std::size_t> columnThrough(const LinesByHeight& lines, std::size_t a) {
  std::vector<std::size_t> column{a};
  for (const bool down : {false, true}) {
    std::size_t at = a;
    for (std::size_t step = 0; step < kColumnReach; ++step) {
      std::optional<std::size_t> next;
      const Line& from = lines[at];
      const std::vector<std::size_t> near =
          down ? lines.reaching(from.bottom() - kOverlap * from.height, from.bottom() + kLinePitch * from.height)
               : lines.reaching(from.bounds.y - kLinePitch * from.height, from.bounds.y + kOverlap * from.height);
      for (std::size_t k : near) {
        const Line& line = lines[k];
        const float apart = down ? line.bounds.y - from.bottom() : from.bounds.y - line.bottom();
        if (k == at || apart < -kOverlap * from.height || apart > kLinePitch * from.height ||
            std::abs(line.bounds.x - lines[a].bounds.x) > kSameStart * lines[a].height) {
          continue;
        }
        if (!next || (down ? line.bounds.y < lines[*next].bounds.y : line.bounds.y > lines[*next].bounds.y)) next = k;
      }
      if (!next || std::find(column.begin(), column.end(), *next) != column.end()) break;
      column.push_back(*next);
      at = *next;
    }
  }
  return column;
}

bool isRunningText(const LinesByHeight& lines, const std::vector<std::size_t>& column) {
  if (column.size() < kColumnLines) return false;
  std::vector<Line> members;
  float edge = 0;
  for (std::size_t k : column) {
    members.push_back(lines[k]);
    edge = std::max(edge, lines[k].right());
  }
  const auto filling = std::count_if(members.begin(), members.end(), [&](const Line& line) {
    return line.right() >= edge - kRagged * line.height;
  });
  return holdsRunningText(members) && 2 * static_cast<std::size_t>(filling) >= members.size();
}

// True when the share of the column's lines with a line level with them on
// that side (to their right, or to their left) is below kPartnered.
bool standsApart(const LinesByHeight& lines, const std::vector<std::size_t>& column, float slope, bool toTheRight) {
  std::size_t partnered = 0;
  for (std::size_t k : column) {
    for (std::size_t j : lines.mayShareARow(lines[k])) {
      const Line &line = lines[k], &other = lines[j];
      const float slack = kOverlap * line.height;
      const bool beside = toTheRight ? other.bounds.x >= line.right() - slack : other.right() <= line.bounds.x + slack;
      if (j != k && beside && onOneTurnedRow(line, other, slope) &&
          std::abs(offsetAcross(line, other, slope)) < kLevelWith * std::min(line.height, other.height)) {
        ++partnered;
        break;
      }
    }
  }
  return static_cast<float>(partnered) < kPartnered * static_cast<float>(column.size());
}

// True when a gutter beside a column of running text parts a and b: the
// column holding a, or the one holding b, stands apart from what is on
// the other side.
bool gutterBetween(const LinesByHeight& lines, std::size_t a, std::size_t b, float slope) {
  const std::vector<std::size_t> left = columnThrough(lines, a), right = columnThrough(lines, b);
  return (isRunningText(lines, left) && standsApart(lines, left, slope, true)) ||
         (isRunningText(lines, right) && standsApart(lines, right, slope, false));
}

Line lineOf(const std::vector<Quad>& boxes, const LinePieces& pieces) { return Line(enclosing(boxes, pieces)); }

// True when a rule runs down the whole height of the stretch of the page
// (an upright rectangle, clipped to the page).
bool ruleRunsDown(const cv::Mat& page, const cv::Rect2f& stretch) {
  const cv::Rect whole(0, 0, page.cols, page.rows);
  const cv::Rect area = cv::Rect(cv::Point(static_cast<int>(std::ceil(stretch.x)), static_cast<int>(std::ceil(stretch.y))),
                                 cv::Point(static_cast<int>(stretch.x + stretch.width),
                                           static_cast<int>(stretch.y + stretch.height))) &
                        whole;
  if (area.width < 1 || area.height < 4) return false;
  // The stretch and kRuleSide pixels on either side, in grey.
  const cv::Rect wider = cv::Rect(area.x - kRuleSide, area.y, area.width + 2 * kRuleSide, area.height) & whole;
  const cv::Mat grey = greyOf(page, wider);
  // Each pixel of the stretch darker than the pixels 2 to kRuleSide away on
  // either side, or lighter (a dark theme's grid); on each side the one
  // most unlike a rule counts, so that a letter close beside it does not
  // hide it.
  cv::Mat dark = cv::Mat::zeros(area.height, area.width, CV_8U);
  for (int y = 0; y < area.height; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < area.width; ++x) {
      const int at = area.x - wider.x + x;
      int lightest[2] = {0, 0}, darkest[2] = {255, 255};
      for (int side = 0; side < 2; ++side) {
        for (int away = 2; away <= kRuleSide; ++away) {
          const int v = row[std::clamp(side == 0 ? at - away : at + away, 0, grey.cols - 1)];
          lightest[side] = std::max(lightest[side], v);
          darkest[side] = std::min(darkest[side], v);
        }
      }
      if (row[at] + kRuleContrast <= std::min(lightest[0], lightest[1]) ||
          row[at] >= std::max(darkest[0], darkest[1]) + kRuleContrast) {
        dark.at<std::uint8_t>(y, x) = 1;
      }
    }
  }
  // A rule leaning by a pixel over the gap's height still counts.
  cv::dilate(dark, dark, cv::Mat::ones(1, 3, CV_8U));
  cv::Mat depth;
  cv::reduce(dark, depth, 0, cv::REDUCE_SUM, CV_32S);
  double deepest = 0;
  cv::minMaxLoc(depth, nullptr, &deepest);
  return deepest >= kRuleDepth * area.height;
}

}  // namespace

std::vector<LinePieces> joinIntoRows(const std::vector<Quad>& boxes, std::vector<LinePieces> lines,
                                     const cv::Mat& page) {
  if (lines.size() < 2) return lines;
  std::vector<Line> shapes;
  for (const LinePieces& line : lines) shapes.push_back(lineOf(boxes, line));
  if (holdsRunningText(shapes) || holdsVerticalText(shapes)) return lines;
  const float slope = slopeOfPage(shapes);
  const LinesByHeight byHeight(shapes, slope);
  // Where two lines claim the same one on their right, the one more
  // nearly level with it joins it.
  std::vector<std::optional<std::size_t>> next(lines.size());
  std::vector<std::optional<std::size_t>> previous(lines.size());
  std::vector<bool> specks(lines.size());
  for (std::size_t a = 0; a < lines.size(); ++a) specks[a] = lines[a].size() == 1 && isSpeck(page, shapes[a]);
  for (std::size_t a = 0; a < lines.size(); ++a) {
    if (specks[a]) continue;
    const auto b = nextOnRow(byHeight, a, slope, specks);
    if (!b) continue;
    const auto claimed = previous[*b];
    if (claimed && std::abs(offsetAcross(shapes[*claimed], shapes[*b], slope)) <=
                       std::abs(offsetAcross(shapes[a], shapes[*b], slope))) {
      continue;
    }
    if (ruleRunsDown(page, whereARuleRuns(shapes[a], shapes[*b], kRuleReach)) || gutterBetween(byHeight, a, *b, slope)) {
      continue;
    }
    if (claimed) next[*claimed].reset();
    next[a] = b;
    previous[*b] = a;
  }
  std::vector<LinePieces> rows;
  for (std::size_t first = 0; first < lines.size(); ++first) {
    if (previous[first]) continue;
    LinePieces row;
    for (std::optional<std::size_t> at = first; at; at = next[*at]) {
      row.insert(row.end(), lines[*at].begin(), lines[*at].end());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lexiren::engine
