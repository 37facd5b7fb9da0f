#include "recognition/page/whole_lines.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <string>

#include "host/host.h"
#include "recognition/page/boxes_by_height.h"
#include "recognition/text/cjk.h"
#include "recognition/page/reading_order.h"

namespace lexiren::engine {

namespace {

// A justified line's widest word space is about four of its boxes' heights
// (which hold the detector's margin around the letters); wider gaps part
// labels from values and columns of a table.
constexpr float kWordGap = 4.0f;
// A gap is a column's edge when a stripe this fraction of a line's height
// wide runs clear of every box down through at least this many rows above
// and below it, each row within this many heights of the next, and the
// boxes beside it on those rows and its own line up: those on its right
// start (or centre) at one place, or those on its left end at one place.
// A river of word spaces wanders from word to word; gutters and tables'
// columns are straight and edged by aligned text. Boxes on its right that
// end at one place (numbers set flush right) count only over more rows:
// the last words of justified lines end at one place too, and short ones
// often stand over one another.
constexpr float kStripe = 0.3f;
constexpr int kStripeRows = 3;
constexpr int kFlushRightRows = 5;
constexpr float kRowPitch = 2.5f;
constexpr float kAligned = 0.25f;
// Boxes this near the gap count as the rows it runs through.
constexpr float kNear = 2.0f;

// Columns of a few lines (a band of notes, footnotes under each column)
// give a stripe too few rows. A gap at least this many heights wide also
// parts two columns when each side starts where the nearest box over it,
// within this many heights, starts, and those are two boxes: the pieces
// stand under two columns, not in one line under one.
constexpr float kColumnGap = 1.2f;
constexpr float kColumnReach = 6.0f;

using Piece = PlacedBox;

// The nearest piece on a's row to its right, if within a word space.
std::optional<std::size_t> nextOnRow(const std::vector<Piece>& pieces, std::size_t a) {
  std::optional<std::size_t> nearest;
  float nearestGap = 0;
  for (std::size_t b = 0; b < pieces.size(); ++b) {
    if (b == a || !onOneRow(pieces[a].quad, pieces[b].quad) || pieces[b].bounds.x <= pieces[a].bounds.x) continue;
    const float gap = pieces[b].bounds.x - pieces[a].right();
    const float height = std::max(pieces[a].height, pieces[b].height);
    if (gap < -kOverlap * height || gap > kWordGap * height) continue;
    if (!nearest || gap < nearestGap) nearest = b, nearestGap = gap;
  }
  return nearest;
}

using Spans = std::vector<std::pair<float, float>>;

// What is left of the stretches, wider than `least`, where none of the
// spans covers them.
Spans uncovered(const Spans& stretches, Spans spans, float least) {
  std::sort(spans.begin(), spans.end());
  Spans left;
  for (auto [from, to] : stretches) {
    for (const auto& [start, end] : spans) {
      if (end <= from || start >= to) continue;
      if (start - from >= least) left.emplace_back(from, start);
      from = std::max(from, end);
    }
    if (to - from >= least) left.emplace_back(from, to);
  }
  return left;
}

// The widest stretch that both hold, if at least `least` wide.
std::optional<std::pair<float, float>> sharedStretch(const Spans& a, const Spans& b, float least) {
  std::optional<std::pair<float, float>> widest;
  for (const auto& [a0, a1] : a) {
    for (const auto& [b0, b1] : b) {
      const float from = std::max(a0, b0), to = std::min(a1, b1);
      if (to - from >= least && (!widest || to - from > widest->second - widest->first)) widest = {from, to};
    }
  }
  return widest;
}

float spread(const std::vector<float>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *high - *low;
}

// True when the boxes beside the stripe, on the rows it runs through, line
// up along it.
bool edgedByAlignedText(const std::vector<const Spans*>& rows, std::pair<float, float> stripe, float tolerance) {
  std::vector<float> starts, centres, ends, endsOnLeft;
  for (const Spans* row : rows) {
    const std::pair<float, float>* right = nullptr;
    const std::pair<float, float>* left = nullptr;
    for (const auto& span : *row) {
      if (span.first >= stripe.second - 1 && (!right || span.first < right->first)) right = &span;
      if (span.second <= stripe.first + 1 && (!left || span.second > left->second)) left = &span;
    }
    if (right) {
      starts.push_back(right->first);
      centres.push_back((right->first + right->second) / 2);
      ends.push_back(right->second);
    }
    if (left) endsOnLeft.push_back(left->second);
  }
  // Rows of a column beside others set at another pitch hold boxes on one
  // side only.
  auto aligned = [&](const std::vector<float>& edges, std::size_t rowsNeeded) {
    return edges.size() >= rowsNeeded && spread(edges) <= tolerance;
  };
  return aligned(starts, kStripeRows + 1) || aligned(centres, kStripeRows + 1) ||
         aligned(endsOnLeft, kStripeRows + 1) || aligned(ends, kFlushRightRows + 1);
}

// The rows of boxes (their spans across) on one side of a row, nearest
// first, as long as each lies within kRowPitch heights of the one before.
std::vector<Spans> rowsBeside(const std::vector<Piece>& pieces, std::vector<std::size_t> near, float centre,
                              float height, bool above) {
  auto centreOf = [&](std::size_t k) { return pieces[k].centre().y; };
  std::sort(near.begin(), near.end(), [&](std::size_t a, std::size_t b) {
    return above ? centreOf(a) > centreOf(b) : centreOf(a) < centreOf(b);
  });
  std::vector<Spans> rows;
  float rowCentre = centre;
  for (std::size_t k : near) {
    const float apart = std::abs(centreOf(k) - rowCentre);
    if (apart > kRowPitch * height) break;
    if (rows.empty() || apart > kSameRow * height) {
      rows.emplace_back();
      rowCentre = centreOf(k);
    }
    rows.back().emplace_back(pieces[k].bounds.x, pieces[k].right());
  }
  return rows;
}

// The stretches of the gap left clear down through each number of rows.
std::vector<Spans> clearThrough(const Spans& gap, const std::vector<Spans>& rows, float least) {
  std::vector<Spans> clear{gap};
  for (const Spans& row : rows) {
    Spans left = uncovered(clear.back(), row, least);
    if (left.empty()) break;
    clear.push_back(std::move(left));
  }
  return clear;
}

// True when a white stripe runs through the gap between a and b and on
// through kStripeRows rows above and below them.
bool stripeThroughGap(const std::vector<Piece>& pieces, std::size_t a, std::size_t b) {
  const float height = std::max(pieces[a].height, pieces[b].height);
  const float least = kStripe * height;
  const Spans gap{{pieces[a].right(), pieces[b].bounds.x}};
  if (gap.front().second - gap.front().first < least) return false;
  const float top = std::min(pieces[a].bounds.y, pieces[b].bounds.y);
  const float bottom = std::max(pieces[a].bottom(), pieces[b].bottom());
  std::vector<std::size_t> above, below;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    if (k == a || k == b || p.right() < gap.front().first - kNear * height ||
        p.bounds.x > gap.front().second + kNear * height) {
      continue;
    }
    if (p.centre().y < top) above.push_back(k);
    if (p.centre().y > bottom) below.push_back(k);
  }
  const float centre = (top + bottom) / 2;
  const std::vector<Spans> rowsAbove = rowsBeside(pieces, above, centre, height, true);
  const std::vector<Spans> rowsBelow = rowsBeside(pieces, below, centre, height, false);
  const auto up = clearThrough(gap, rowsAbove, least);
  const auto down = clearThrough(gap, rowsBelow, least);
  const Spans own{{pieces[a].bounds.x, pieces[a].right()}, {pieces[b].bounds.x, pieces[b].right()}};
  for (std::size_t u = 0; u < up.size(); ++u) {
    for (std::size_t d = 0; d < down.size(); ++d) {
      if (u + d < kStripeRows) continue;
      const auto stripe = sharedStretch(up[u], down[d], least);
      if (!stripe) continue;
      std::vector<const Spans*> rows{&own};
      for (std::size_t i = 0; i < u; ++i) rows.push_back(&rowsAbove[i]);
      for (std::size_t i = 0; i < d; ++i) rows.push_back(&rowsBelow[i]);
      if (edgedByAlignedText(rows, *stripe, kAligned * height)) return true;
    }
  }
  return false;
}

// The box on the nearest row over p (within kColumnReach heights) that
// covers p's start, or starts a little to its right. None where that row
// leaves p's start clear: a river of word spaces, not a column's edge.
std::optional<std::size_t> boxOver(const std::vector<Piece>& pieces, std::size_t p) {
  const Piece& piece = pieces[p];
  const float start = piece.bounds.x, slack = kAligned * piece.height;
  auto isOver = [&](const Piece& other) {
    return &other != &piece && other.bottom() <= piece.bounds.y + kOverlap * piece.height &&
           piece.bounds.y - other.bottom() <= kColumnReach * piece.height && other.right() >= start &&
           other.bounds.x <= piece.right();
  };
  float nearestRow = -INFINITY;
  for (const Piece& other : pieces)
    if (isOver(other)) nearestRow = std::max(nearestRow, other.bottom());
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& other = pieces[k];
    if (!isOver(other) || other.bottom() < nearestRow - kSameRow * piece.height || other.bounds.x > start + slack)
      continue;
    if (!found || other.bottom() > pieces[*found].bottom()) found = k;
  }
  return found;
}

// True when a and b stand under two columns (see kColumnGap). b's column
// shows itself by two boxes over b starting where it starts, or by one
// that starts a line of its own (nothing on its left within a word
// space): a word of a justified line may start under a word of the line
// above by chance, but hardly under two.
bool underTwoColumns(const std::vector<Piece>& pieces, std::size_t a, std::size_t b) {
  const float height = std::max(pieces[a].height, pieces[b].height);
  if (pieces[b].bounds.x - pieces[a].right() < kColumnGap * height) return false;
  const auto overA = boxOver(pieces, a), overB = boxOver(pieces, b);
  if (!overA || !overB || *overA == *overB) return false;
  auto startsUnder = [&](std::size_t p, std::size_t over) {
    return std::abs(pieces[p].bounds.x - pieces[over].bounds.x) <= kAligned * height;
  };
  auto startsALine = [&](std::size_t p) {
    return std::none_of(pieces.begin(), pieces.end(), [&](const Piece& other) {
      const float gap = pieces[p].bounds.x - other.right();
      return &other != &pieces[p] && onOneRow(other.quad, pieces[p].quad) && gap >= -kOverlap * height &&
             gap <= kWordGap * height;
    });
  };
  if (!startsUnder(a, *overA) || !startsUnder(b, *overB)) return false;
  const auto overThat = boxOver(pieces, *overB);
  return (overThat && startsUnder(b, *overThat)) || startsALine(*overB);
}

// A level box that lies along its row within another of about its height,
// but for this share of its width, the two one over the other where they
// overlap (the upright bounds of a turned page's lines overlap too), is a
// word boxed again inside its line.
constexpr float kWithin = 0.2f;

bool liesWithin(const PlacedBox& inner, const PlacedBox& outer) {
  if (inner.bounds.width > outer.bounds.width ||
      std::max(inner.height, outer.height) > 1.5f * std::min(inner.height, outer.height)) {
    return false;
  }
  const float outside = std::max(0.0f, outer.bounds.x - inner.bounds.x) + std::max(0.0f, inner.right() - outer.right());
  if (outside > kWithin * inner.bounds.width) return false;
  const float x = centreOf(inner.bounds).x;
  const float across = std::min(yAt(inner.quad[3], inner.quad[2], x), yAt(outer.quad[3], outer.quad[2], x)) -
                       std::max(yAt(inner.quad[0], inner.quad[1], x), yAt(outer.quad[0], outer.quad[1], x));
  return across >= 0.5f * std::min(inner.height, outer.height);
}

}  // namespace

std::vector<Quad> withoutWordsBoxedTwice(const std::vector<Quad>& boxes) {
  std::vector<PlacedBox> placed;
  for (const Quad& q : boxes) placed.emplace_back(q);
  const BoxesByHeight byHeight(placed);
  auto boxedTwice = [&](std::size_t a) {
    if (!isLevel(boxes[a])) return false;
    for (std::size_t b : byHeight.reaching(placed[a].bounds.y, placed[a].bottom())) {
      // Of two boxes just alike, the first stays.
      if (b != a && isLevel(boxes[b]) && liesWithin(placed[a], placed[b]) && !(b > a && liesWithin(placed[b], placed[a])))
        return true;
    }
    return false;
  };
  std::vector<Quad> kept;
  for (std::size_t a = 0; a < boxes.size(); ++a)
    if (!boxedTwice(a)) kept.push_back(boxes[a]);
  return kept;
}

namespace {

// A piece stands in the gap between p and q, all three lying along a row:
// it lies between their middles, level with them (its centre within
// kLevelInGap of a height) and less than kHigherInGap times as high.
constexpr float kLevelInGap = 0.25f, kHigherInGap = 1.5f;

bool standsInGap(const PlacedBox& piece, const PlacedBox& p, const PlacedBox& q) {
  const float height = std::min(p.height, q.height);
  const float level = (p.centre().y + q.centre().y) / 2;
  return standsOnARow(piece.quad) && standsOnARow(p.quad) && standsOnARow(q.quad) && piece.bounds.x >= p.centre().x &&
         piece.right() <= q.centre().x && std::abs(piece.centre().y - level) < kLevelInGap * height &&
         piece.height < kHigherInGap * height;
}

}  // namespace

std::vector<LinePieces> withPiecesInTheirGaps(const std::vector<Quad>& boxes, std::vector<LinePieces> lines) {
  std::vector<PlacedBox> placed;
  for (const Quad& q : boxes) placed.emplace_back(q);
  const BoxesByHeight byHeight(placed);
  std::vector<std::pair<std::size_t, std::size_t>> at(boxes.size());  // each box's line and place in it
  for (std::size_t l = 0; l < lines.size(); ++l)
    for (std::size_t k = 0; k < lines[l].size(); ++k) at[lines[l][k]] = {l, k};
  // Per line, the pieces that join it, each after its place there.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> joining(lines.size());
  std::vector<bool> joined(lines.size(), false);
  for (std::size_t lone = 0; lone < lines.size(); ++lone) {
    if (lines[lone].size() != 1) continue;
    const std::size_t piece = lines[lone].front();
    for (std::size_t p : byHeight.reaching(placed[piece].bounds.y, placed[piece].bottom())) {
      const auto [l, k] = at[p];
      if (l == lone || k + 1 >= lines[l].size() || !standsInGap(placed[piece], placed[p], placed[lines[l][k + 1]])) continue;
      joining[l].emplace_back(k, piece);
      joined[lone] = true;
      break;
    }
  }
  std::vector<LinePieces> result;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (joined[l]) continue;
    std::sort(joining[l].begin(), joining[l].end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : placed[a.second].bounds.x < placed[b.second].bounds.x;
    });
    LinePieces line;
    auto next = joining[l].begin();
    for (std::size_t k = 0; k < lines[l].size(); ++k) {
      line.push_back(lines[l][k]);
      for (; next != joining[l].end() && next->first == k; ++next) line.push_back(next->second);
    }
    result.push_back(std::move(line));
  }
  return result;
}

std::vector<LinePieces> joinIntoLines(const std::vector<Quad>& boxes) {
  std::vector<Piece> pieces;
  for (const Quad& q : boxes) pieces.emplace_back(q);
  std::vector<std::optional<std::size_t>> next(boxes.size());
  std::vector<bool> joinedOnLeft(boxes.size(), false);
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    const auto b = nextOnRow(pieces, a);
    if (b && !joinedOnLeft[*b] && !stripeThroughGap(pieces, a, *b) && !underTwoColumns(pieces, a, *b)) {
      next[a] = b;
      joinedOnLeft[*b] = true;
    }
  }
  std::vector<LinePieces> lines;
  for (std::size_t first = 0; first < boxes.size(); ++first) {
    if (joinedOnLeft[first]) continue;
    LinePieces line{first};
    for (auto at = next[first]; at; at = next[*at]) line.push_back(*at);
    lines.push_back(std::move(line));
  }
  return lines;
}

void putInReadingOrder(std::vector<Quad>& pieces, std::vector<LinePieces>& lines) {
  std::vector<Quad> lineBoxes;
  for (const LinePieces& line : lines) lineBoxes.push_back(enclosing(pieces, line));
  std::vector<Quad> sorted;
  std::vector<LinePieces> renumbered;
  for (std::size_t l : readingOrder(lineBoxes)) {
    LinePieces line;
    for (std::size_t i : lines[l]) {
      line.push_back(sorted.size());
      sorted.push_back(pieces[i]);
    }
    renumbered.push_back(std::move(line));
  }
  pieces = std::move(sorted);
  lines = std::move(renumbered);
}

Quad enclosing(const std::vector<Quad>& boxes, const LinePieces& line) {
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
