#include "recognition/page/grid_columns.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace lexiren::engine {

namespace {

// A row box is about a column's width high: the detector boxes the ink of
// a row of characters, often lower than their square.
constexpr std::pair<float, float> kRowHeight{0.5f, 1.35f};
// Pieces of one column stand at most this share of its width apart.
constexpr float kPieceGap = 0.5f;

float overlapAcross(const cv::Rect2f& a, const cv::Rect2f& b) {
  return std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
}
float gapDown(const cv::Rect2f& a, const cv::Rect2f& b) {
  return std::max(a.y, b.y) - std::min(a.y + a.height, b.y + b.height);  // below 0: they overlap
}

// The same column: sharing at least half of the narrower one's width.
bool sameColumn(const cv::Rect2f& a, const cv::Rect2f& b) {
  return overlapAcross(a, b) >= 0.5f * std::min(a.width, b.width);
}

Quad quadOf(const cv::Rect2f& r) {
  return {cv::Point2f(r.x, r.y), cv::Point2f(r.x + r.width, r.y), cv::Point2f(r.x + r.width, r.y + r.height),
          cv::Point2f(r.x, r.y + r.height)};
}

// The row box's cells, a column's width each (CJK characters are
// square), when each has a column's vertical box under or over it, within
// a column's width; else none.
std::vector<cv::Rect2f> cellsOverColumns(const Quad& box, const std::vector<cv::Rect2f>& columns, float width) {
  const cv::Rect2f row = boundsOf(box);
  if (!isLevel(box) || row.height < kRowHeight.first * width || row.height > kRowHeight.second * width) return {};
  const long count = std::max(1L, std::lround(row.width / width));
  std::vector<cv::Rect2f> cells;
  for (long k = 0; k < count; ++k) {
    const cv::Rect2f cell(row.x + row.width * float(k) / float(count), row.y, row.width / float(count), row.height);
    const bool standsInAColumn = std::any_of(columns.begin(), columns.end(), [&](const cv::Rect2f& column) {
      return overlapAcross(cell, column) >= 0.5f * cell.width && gapDown(cell, column) <= width;
    });
    if (!standsInAColumn) return {};
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace

std::vector<Quad> wholeGridColumns(std::vector<Quad> boxes) {
  std::vector<cv::Rect2f> vertical;
  for (const Quad& box : boxes) {
    const cv::Rect2f bounds = boundsOf(box);
    if (isVertical(bounds.width, bounds.height)) vertical.push_back(bounds);
  }
  if (vertical.size() < 2) return boxes;
  const float width = medianOver(vertical, [](const cv::Rect2f& r) { return r.width; });

  // The columns' pieces, each with its box; a row's cells have none of their own.
  struct Piece {
    cv::Rect2f bounds;
    const Quad* box = nullptr;
  };
  std::vector<Piece> pieces;
  std::vector<Quad> others;
  bool cut = false;
  for (const Quad& box : boxes) {
    const cv::Rect2f bounds = boundsOf(box);
    if (isVertical(bounds.width, bounds.height)) {
      pieces.push_back({bounds, &box});
      continue;
    }
    const std::vector<cv::Rect2f> cells = cellsOverColumns(box, vertical, width);
    if (cells.empty()) others.push_back(box);
    if (cells.size() == 1) pieces.push_back({bounds, &box});  // one character of a column
    if (cells.size() > 1) {
      cut = true;
      for (const cv::Rect2f& cell : cells) pieces.push_back({cell});
    }
  }
  // Pieces one over the other in one column join.
  std::vector<std::size_t> group(pieces.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  auto root = [&](std::size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  bool joined = false;
  for (std::size_t a = 0; a < pieces.size(); ++a) {
    for (std::size_t b = a + 1; b < pieces.size(); ++b) {
      const cv::Rect2f &p = pieces[a].bounds, &q = pieces[b].bounds;
      if (root(a) != root(b) && sameColumn(p, q) && gapDown(p, q) <= kPieceGap * width) {
        group[root(b)] = root(a);
        joined = true;
      }
    }
  }
  if (!joined && !cut) return boxes;
  std::vector<cv::Rect2f> columns(pieces.size());
  std::vector<int> members(pieces.size(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t r = root(i);
    columns[r] = members[r]++ ? (columns[r] | pieces[i].bounds) : pieces[i].bounds;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (members[i] == 0) continue;
    others.push_back(members[i] == 1 && pieces[i].box ? *pieces[i].box : quadOf(columns[i]));
  }
  return others;
}

}  // namespace lexiren::engine
