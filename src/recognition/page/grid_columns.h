// Vertical text set in a grid, as on a sign of short columns: its
// characters stand in rows as well as in columns, so the detector may box
// a row across the columns (a sign's top row, "春欲疑", over the columns
// it opens) and break the columns under it into pieces, which were then
// read as lines of their own, left to right.
#pragma once

#include <vector>

#include "recognition/page/geometry.h"

namespace lexiren::engine {

// Where a level box, about one column's width high, has a column of
// vertical boxes under or over each of its characters' cells (a column's
// width each, as CJK characters are square), it is cut into those cells;
// then the pieces of each column, vertical boxes, such cells and boxes of
// one character, one over the other, join into one box.
// A page with fewer than two vertical boxes keeps its boxes as they are.
std::vector<Quad> wholeGridColumns(std::vector<Quad> boxes);

}  // namespace lexiren::engine
