#include "recognition/engine/whole_lines.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "host/host.h"
#include "recognition/engine/cjk.h"
#include "recognition/engine/reading_order.h"

namespace lexiren::engine {

namespace {

// Only boxes on a level row join: the rows of a turned page are the reading
// order's to tell apart. The row's own slope (from centre to centre) is
// held to about 3 degrees. A short word's box may lean more than its line
// does, so a box's own lean is held to about 8 degrees, and only where it
// is at least twice as wide as high; a box of one or two letters leans as
// it happens to. A box much higher than wide is a vertical line.
constexpr float kLevelRow = 0.05f;
constexpr float kLevelBox = 0.15f;
constexpr float kLongBox = 2.0f;
constexpr float kUpright = 0.6f;
// Boxes of one row are of about one height and share most of it.
constexpr float kHeights = 1.5f;
constexpr float kSharedHeight = 0.5f;
// A justified line's widest word space is about four of its boxes' heights
// (which hold the detector's margin around the letters); wider gaps part
// labels from values and columns of a table.
constexpr float kWordGap = 4.0f;
// Neighbouring pieces may overlap a little where the detector's margins meet.
constexpr float kOverlap = 0.3f;
// A gap is a column's edge when a stripe this fraction of a line's height
// wide runs clear of every box through at least two rows, within this many
// heights above or below. Word spaces rarely line up over so many rows;
// gutters and tables' columns always do.
constexpr float kStripe = 0.3f;
constexpr float kReach = 4.0f;
constexpr int kStripeRows = 2;
// Boxes this near the gap count as the rows it runs through.
constexpr float kNear = 2.0f;

struct Piece {
  cv::Rect2f bounds;
  float height;
  bool level;
  float right() const { return bounds.x + bounds.width; }
  float bottom() const { return bounds.y + bounds.height; }
  cv::Point2f centre() const { return {bounds.x + bounds.width / 2, bounds.y + bounds.height / 2}; }
};

Piece pieceOf(const Quad& q) {
  const float height = static_cast<float>(distance(q[0], q[3]));
  const cv::Point2f top = q[1] - q[0];
  const float width = std::abs(top.x);
  const bool level = width >= kUpright * height && (width < kLongBox * height || std::abs(top.y) <= kLevelBox * width);
  return {boundsOf(q), height, level};
}

bool onOneRow(const Piece& a, const Piece& b) {
  const float lower = std::min(a.height, b.height);
  const float shared = std::min(a.bottom(), b.bottom()) - std::max(a.bounds.y, b.bounds.y);
  const cv::Point2f apart = b.centre() - a.centre();
  return a.level && b.level && std::max(a.height, b.height) <= kHeights * lower && shared >= kSharedHeight * lower &&
         std::abs(apart.y) <= kLevelRow * std::abs(apart.x);
}

// The nearest piece on a's row to its right, if within a word space.
std::optional<std::size_t> nextOnRow(const std::vector<Piece>& pieces, std::size_t a) {
  std::optional<std::size_t> nearest;
  float nearestGap = 0;
  for (std::size_t b = 0; b < pieces.size(); ++b) {
    if (b == a || !onOneRow(pieces[a], pieces[b]) || pieces[b].bounds.x <= pieces[a].bounds.x) continue;
    const float gap = pieces[b].bounds.x - pieces[a].right();
    const float height = std::max(pieces[a].height, pieces[b].height);
    if (gap < -kOverlap * height || gap > kWordGap * height) continue;
    if (!nearest || gap < nearestGap) nearest = b, nearestGap = gap;
  }
  return nearest;
}

// The widest stretch of [from, to] that none of the spans covers.
float widestClear(float from, float to, std::vector<std::pair<float, float>> spans) {
  std::sort(spans.begin(), spans.end());
  float widest = 0, reach = from;
  for (const auto& [start, end] : spans) {
    if (start > reach) widest = std::max(widest, std::min(start, to) - reach);
    reach = std::max(reach, end);
    if (reach >= to) break;
  }
  return std::max(widest, to - reach);
}

int rowsAmong(std::vector<float> centres, float height) {
  std::sort(centres.begin(), centres.end());
  int rows = 0;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    if (i == 0 || centres[i] - centres[i - 1] > kSharedHeight * height) ++rows;
  }
  return rows;
}

// True when a white stripe runs through the gap between a and b across the
// rows above them or across the rows below.
bool stripeThroughGap(const std::vector<Piece>& pieces, std::size_t a, std::size_t b) {
  const float height = std::max(pieces[a].height, pieces[b].height);
  const float from = pieces[a].right(), to = pieces[b].bounds.x;
  if (to - from < kStripe * height) return false;
  const float top = std::min(pieces[a].bounds.y, pieces[b].bounds.y);
  const float bottom = std::max(pieces[a].bottom(), pieces[b].bottom());
  for (const bool above : {true, false}) {
    std::vector<std::pair<float, float>> spans;
    std::vector<float> centres;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Piece& p = pieces[k];
      const float centre = p.bounds.y + p.bounds.height / 2;
      const bool onSide = above ? centre < top && centre > top - kReach * height
                                : centre > bottom && centre < bottom + kReach * height;
      if (k == a || k == b || !onSide) continue;
      if (p.right() < from - kNear * height || p.bounds.x > to + kNear * height) continue;
      spans.emplace_back(p.bounds.x, p.right());
      centres.push_back(centre);
    }
    if (rowsAmong(centres, height) >= kStripeRows && widestClear(from, to, spans) >= kStripe * height) return true;
  }
  return false;
}

}  // namespace

std::vector<Line> joinIntoLines(const std::vector<Quad>& boxes) {
  std::vector<Piece> pieces;
  for (const Quad& q : boxes) pieces.push_back(pieceOf(q));
  std::vector<std::optional<std::size_t>> next(boxes.size());
  std::vector<bool> joinedOnLeft(boxes.size(), false);
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    const auto b = nextOnRow(pieces, a);
    if (b && !joinedOnLeft[*b] && !stripeThroughGap(pieces, a, *b)) {
      next[a] = b;
      joinedOnLeft[*b] = true;
    }
  }
  std::vector<Line> lines;
  for (std::size_t first = 0; first < boxes.size(); ++first) {
    if (joinedOnLeft[first]) continue;
    Line line{first};
    for (auto at = next[first]; at; at = next[*at]) line.push_back(*at);
    lines.push_back(std::move(line));
  }
  return lines;
}

void putInReadingOrder(std::vector<Quad>& pieces, std::vector<Line>& lines) {
  std::vector<Quad> lineBoxes;
  for (const Line& line : lines) lineBoxes.push_back(enclosing(pieces, line));
  std::vector<Quad> sorted;
  std::vector<Line> renumbered;
  for (std::size_t l : readingOrder(lineBoxes)) {
    Line line;
    for (std::size_t i : lines[l]) {
      line.push_back(sorted.size());
      sorted.push_back(pieces[i]);
    }
    renumbered.push_back(std::move(line));
  }
  pieces = std::move(sorted);
  lines = std::move(renumbered);
}

Quad enclosing(const std::vector<Quad>& boxes, const Line& line) {
  if (line.size() == 1) return boxes[line.front()];
  const Quad& first = boxes[line.front()];
  const Quad& last = boxes[line.back()];
  cv::Point2f along = (last[1] + last[2]) * 0.5f - (first[0] + first[3]) * 0.5f;
  along *= 1.0f / std::max(static_cast<float>(cv::norm(along)), 1e-6f);
  const cv::Point2f across(-along.y, along.x);  // pointing down the page
  float s0 = INFINITY, s1 = -INFINITY, t0 = INFINITY, t1 = -INFINITY;
  for (std::size_t i : line) {
    for (const cv::Point2f& p : boxes[i]) {
      const float s = p.dot(along), t = p.dot(across);
      s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
    }
  }
  return {along * s0 + across * t0, along * s1 + across * t0, along * s1 + across * t1, along * s0 + across * t1};
}

DecodedText joined(std::span<const DecodedText> pieces) {
  if (pieces.size() == 1) return pieces.front();
  DecodedText line;
  double weighted = 0;
  std::size_t characters = 0;
  char32_t lastCharacter = 0;
  for (const DecodedText& piece : pieces) {
    const std::u32string read = host::codePoints(piece.text);
    if (read.empty()) continue;
    if (!line.text.empty() && !(isCjk(lastCharacter) && isCjk(read.front()))) line.text += ' ';
    line.text += piece.text;
    lastCharacter = read.back();
    weighted += static_cast<double>(piece.confidence) * static_cast<double>(read.size());
    characters += read.size();
  }
  line.confidence = characters > 0 ? static_cast<float>(weighted / static_cast<double>(characters)) : 0.0f;
  return line;
}

}  // namespace lexiren::engine
