#include "recognition/page/reading_order.h"

#include <algorithm>
#include <cmath>

namespace lexiren::engine {

namespace {

// A column of text holds lines, mostly far wider than tall; a column of a
// table or form holds short cells. Only a cut between two columns of lines
// reads one column before the other: a table reads row by row.
constexpr double kTextColumnAspect = 8.0;

struct Item {
  std::size_t index;  // into the boxes being ordered
  cv::Rect2f bounds;
  float height;  // the box's own height, not its bounding rectangle's
  cv::Point2f start;  // the corner where its text starts (top left)
  float slope;  // of its top edge: dy / dx
};

using Items = std::vector<Item>;

// The widest stretch along one axis that no item covers, between items.
struct Gap {
  float at = 0;     // its middle
  float width = 0;  // 0: none
};

template <typename Start, typename End>
Gap widestGap(const Items& items, Start start, End end) {
  std::vector<std::pair<float, float>> spans;
  for (const auto& item : items) spans.emplace_back(start(item.bounds), end(item.bounds));
  std::sort(spans.begin(), spans.end());
  Gap widest;
  float reach = spans.front().second;
  for (const auto& [from, to] : spans) {
    if (from - reach > widest.width) widest = {(from + reach) / 2, from - reach};
    reach = std::max(reach, to);
  }
  return widest;
}

Gap horizontalGap(const Items& items) {
  return widestGap(items, [](const cv::Rect2f& r) { return r.y; }, [](const cv::Rect2f& r) { return r.y + r.height; });
}

Gap verticalGap(const Items& items) {
  return widestGap(items, [](const cv::Rect2f& r) { return r.x; }, [](const cv::Rect2f& r) { return r.x + r.width; });
}

template <typename Before>
std::pair<Items, Items> split(const Items& items, Before before) {
  Items first, second;
  for (const auto& item : items) (before(item.bounds) ? first : second).push_back(item);
  return {first, second};
}

// A paragraph: at least this many lines of a text column, one under another.
constexpr std::size_t kParagraphLines = 3;

// Fewer lines than a paragraph's are a column of text only when set close,
// their boxes apart by less than this share of a line's height: a form's
// two rows of short cells, one of them wide, stand a line apart (and pass
// for columns where the cells beside them stand a little lower).
constexpr float kLeading = 1.0f;

// The median gap between the items, one under another, top to bottom; 0
// when they overlap.
float medianGapDown(Items items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.bounds.y < b.bounds.y; });
  std::vector<float> gaps;
  float reach = items.front().bounds.y + items.front().bounds.height;
  for (std::size_t i = 1; i < items.size(); ++i) {
    gaps.push_back(std::max(items[i].bounds.y - reach, 0.0f));
    reach = std::max(reach, items[i].bounds.y + items[i].bounds.height);
  }
  return median(std::move(gaps));
}

bool isTextColumn(const Items& items, float lineHeight) {
  return medianOver(items, [](const Item& i) { return i.bounds.width / std::max(i.height, 1.0f); }) >=
             kTextColumnAspect &&
         (items.size() >= kParagraphLines || medianGapDown(items) < kLeading * lineHeight);
}

// True when the items, cut at their section breaks (gaps at least a line
// high), hold a paragraph: so a column that holds a table or a list between
// its paragraphs is still a column of text.
bool holdsParagraph(const Items& items, float lineHeight) {
  if (items.size() < kParagraphLines) return false;
  if (isTextColumn(items, lineHeight)) return true;
  const Gap across = horizontalGap(items);
  if (across.width < lineHeight) return false;
  auto [above, below] = split(items, [&](const cv::Rect2f& r) { return r.y + r.height <= across.at; });
  return holdsParagraph(above, lineHeight) || holdsParagraph(below, lineHeight);
}

// Columns of vertical lines (isVertical, by their median box) read from
// right to left.
bool isVerticalText(const Items& items) {
  return medianOver(items, [](const Item& i) { return i.bounds.height / std::max(i.bounds.width, 1.0f); }) >=
         kVerticalAspect;
}

// True when every item shares some height with the first: one line.
bool isOneLine(const Items& items) {
  const cv::Rect2f& first = items.front().bounds;
  return std::all_of(items.begin(), items.end(), [&](const Item& item) {
    return item.bounds.y < first.y + first.height && first.y < item.bounds.y + item.bounds.height;
  });
}

// Lines too entangled to cut apart (turned or overlapping boxes): top to
// bottom, and left to right among boxes whose tops lie within half a line's
// height of each other. Heights are measured across the lines' common
// slope: on a receipt photographed a little turned, a price at the right
// edge stands higher or lower than its item by a whole line.
void sortByRows(Items& items) {
  const float slope = medianOver(items, [](const Item& i) { return i.slope; });
  auto level = [slope](const Item& item) { return item.start.y - slope * item.start.x; };
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return level(a) != level(b) ? level(a) < level(b) : a.bounds.x < b.bounds.x;
  });
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    for (std::size_t j = i + 1; j > 0; --j) {
      Item& upper = items[j - 1];
      Item& lower = items[j];
      if (shareARow(level(lower) - level(upper), std::min(upper.height, lower.height)) &&
          lower.bounds.x < upper.bounds.x) {
        std::swap(upper, lower);
      } else {
        break;
      }
    }
  }
}

// Notes set in smaller print under columns of text (each column's
// footnotes) belong to their columns: print at most this fraction of the
// columns' height.
constexpr float kNotePrint = 0.9f;
// Notes and headings stand apart from their columns by a gap at least this
// many times the widest between the columns' own lines; a table's or a
// form's rows stand evenly apart.
constexpr float kSetOff = 1.5f;

float leftmost(const Items& items) {
  float x = INFINITY;
  for (const Item& item : items) x = std::min(x, item.bounds.x);
  return x;
}

// True when the items above the gap `across` are columns of text either
// side of the gap `down` that runs through all the items, and those below
// are each column's notes: fewer, in smaller print, set off from the
// columns (kSetOff), starting where its column starts, in one column under
// it. Each column is then read down to its notes before the next. A footer
// or page number at the foot of a column, a band of narrower columns under
// both, or the last rows of a table, is read after them.
bool notesUnderColumns(const Items& items, const Gap& across, const Gap& down, float lineHeight) {
  if (down.width <= 0) return false;
  auto [above, below] = split(items, [&](const cv::Rect2f& r) { return r.y + r.height <= across.at; });
  if (2 * below.size() > above.size()) return false;
  auto onLeft = [&](const cv::Rect2f& r) { return r.x + r.width <= down.at; };
  auto [left, right] = split(above, onLeft);
  if (!holdsParagraph(left, lineHeight) || !holdsParagraph(right, lineHeight)) return false;
  if (across.width < kSetOff * std::max(horizontalGap(left).width, horizontalGap(right).width)) return false;
  auto [notesLeft, notesRight] = split(below, onLeft);
  auto underItsColumn = [&](const Items& notes, const Items& column) {
    return notes.empty() || (std::abs(leftmost(notes) - leftmost(column)) <= lineHeight &&
                             verticalGap(notes).width < lineHeight);
  };
  if (!underItsColumn(notesLeft, left) || !underItsColumn(notesRight, right)) return false;
  // Half the notes at least in the smaller print: the lower median, as two
  // notes of a few words stand in boxes of uneven height.
  std::vector<float> notes;
  for (const Item& item : below) notes.push_back(item.height);
  std::sort(notes.begin(), notes.end());
  return notes[(notes.size() - 1) / 2] <= kNotePrint * medianOver(above, [](const Item& i) { return i.height; });
}

// A heading over each column: at most this many lines.
constexpr std::size_t kHeadingLines = 2;

// A narrow column of text, its lines too short for a text column's
// (kTextColumnAspect): set close, the widest at least kWrappedLine heights
// wide, every line but the last reaching to within kRagged heights of its
// right edge. A table's column of names or numbers ends where each does.
constexpr float kWrappedLine = 6.0f;
constexpr float kRagged = 2.5f;

bool wrapsText(Items column, float lineHeight) {
  if (column.size() < 2 || medianGapDown(column) >= kLeading * lineHeight) return false;
  std::sort(column.begin(), column.end(), [](const Item& a, const Item& b) { return a.bounds.y < b.bounds.y; });
  auto right = [](const Item& i) { return i.bounds.x + i.bounds.width; };
  const Item& widest = *std::max_element(column.begin(), column.end(), [](const Item& a, const Item& b) {
    return a.bounds.width < b.bounds.width;
  });
  if (widest.bounds.width < kWrappedLine * widest.height) return false;
  return std::all_of(column.begin(), column.end() - 1, [&](const Item& line) {
    return right(line) >= right(widest) - kRagged * line.height;
  });
}

// The items above the gap `across` as headings over columns, and the
// items below as their columns: each column read from its heading before
// the next. Two pages side by side, each with its heading, or a band of
// narrow columns, each a heading over a few lines. The headings stand side
// by side, each of at most kHeadingLines lines starting at one place, set
// off from the columns (kSetOff); each column starts where its heading
// starts and holds text. Empty when the items are not so: a heading across
// the columns, a section of columns above, or the first row of a table or
// form, is read first.
std::vector<Items> columnsUnderHeadings(const Items& items, const Gap& across, float lineHeight) {
  auto [above, below] = split(items, [&](const cv::Rect2f& r) { return r.y + r.height <= across.at; });
  if (across.width < kSetOff * horizontalGap(below).width) return {};
  std::sort(above.begin(), above.end(), [](const Item& a, const Item& b) { return a.bounds.x < b.bounds.x; });
  std::vector<Items> headings;
  for (const Item& item : above) {
    if (headings.empty() || item.bounds.x - headings.back().front().bounds.x > lineHeight) headings.emplace_back();
    headings.back().push_back(item);
  }
  if (headings.size() < 2) return {};
  std::vector<float> starts;  // of each heading's column
  for (const Items& heading : headings) starts.push_back(leftmost(heading) - lineHeight);
  std::vector<Items> columns(headings.size());
  for (const Item& item : below) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), item.bounds.x);
    if (next == starts.begin()) return {};  // left of every heading
    columns[static_cast<std::size_t>(next - starts.begin()) - 1].push_back(item);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Items& column = columns[c];
    if (headings[c].size() > kHeadingLines || column.size() < 2 ||
        std::abs(leftmost(column) - leftmost(headings[c])) > lineHeight ||
        !(holdsParagraph(column, lineHeight) || isTextColumn(column, lineHeight) || wrapsText(column, lineHeight))) {
      return {};
    }
    columns[c].insert(columns[c].end(), headings[c].begin(), headings[c].end());
  }
  return columns;
}

// Where the items stand: anywhere on the page, or among rows that were
// not columns. A table cut into rows is read row by row to its last two,
// whose wide cells would otherwise pass for two columns of two lines.
enum class Among { page, rows };

// Recursive XY-cut. Section breaks (gaps taller than a line) come first,
// then the gaps between columns of text, then the gaps between rows.
void order(Items items, float lineHeight, Items& out, Among among = Among::page) {
  if (items.size() <= 1) {
    out.insert(out.end(), items.begin(), items.end());
    return;
  }
  const Gap across = horizontalGap(items);
  const Gap down = verticalGap(items);
  auto cutAcross = [&](Among parts) {
    auto [above, below] = split(items, [&](const cv::Rect2f& r) { return r.y + r.height <= across.at; });
    order(std::move(above), lineHeight, out, parts);
    order(std::move(below), lineHeight, out, parts);
  };
  // Each column under its heading, when the items are such columns.
  auto readUnderHeadings = [&] {
    std::vector<Items> columns = columnsUnderHeadings(items, across, lineHeight);
    for (Items& column : columns) order(std::move(column), lineHeight, out);
    return !columns.empty();
  };
  auto cutDown = [&] {
    auto [left, right] = split(items, [&](const cv::Rect2f& r) { return r.x + r.width <= down.at; });
    order(std::move(left), lineHeight, out);
    order(std::move(right), lineHeight, out);
  };
  if (across.width >= lineHeight) {
    if (isVerticalText(items)) return cutAcross(Among::page);
    if (notesUnderColumns(items, across, down, lineHeight)) return cutDown();
    if (readUnderHeadings()) return;
    return cutAcross(Among::page);
  }
  if (down.width > 0) {
    auto [left, right] = split(items, [&](const cv::Rect2f& r) { return r.x + r.width <= down.at; });
    if (isVerticalText(items)) {
      order(std::move(right), lineHeight, out);
      order(std::move(left), lineHeight, out);
      return;
    }
    if (isOneLine(items) ||
        (among == Among::page && ((isTextColumn(left, lineHeight) && isTextColumn(right, lineHeight)) ||
                                  (holdsParagraph(left, lineHeight) && holdsParagraph(right, lineHeight))))) {
      return cutDown();
    }
  }
  if (across.width > 0) {
    if (among == Among::page && readUnderHeadings()) return;
    return cutAcross(Among::rows);
  }
  sortByRows(items);
  out.insert(out.end(), items.begin(), items.end());
}

}  // namespace

std::vector<std::size_t> readingOrder(const std::vector<Quad>& boxes) {
  if (boxes.size() <= 1) return std::vector<std::size_t>(boxes.size(), 0);
  Items items;
  std::vector<float> heights;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Quad& q = boxes[i];
    const float height = static_cast<float>(distance(q[0], q[3]));
    const cv::Point2f top = q[1] - q[0];
    // Only a box wider than tall and not steeper than 45 degrees says how its line runs.
    const bool runs = std::abs(top.x) > std::abs(top.y) && distance(q[0], q[1]) > height;
    items.push_back({i, boundsOf(q), height, q[0], runs ? top.y / top.x : 0.0f});
    heights.push_back(height);
  }
  Items ordered;
  order(std::move(items), median(heights), ordered);
  std::vector<std::size_t> indices;
  for (const auto& item : ordered) indices.push_back(item.index);
  return indices;
}

void sortIntoReadingOrder(std::vector<Quad>& boxes) {
  std::vector<Quad> sorted;
  for (std::size_t i : readingOrder(boxes)) sorted.push_back(boxes[i]);
  boxes = std::move(sorted);
}

}  // namespace lexiren::engine
