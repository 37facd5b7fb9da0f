// Printed rows read as one region each: a receipt's label and its amount
// far to the right, a `key : value` list, the fields of a listing. The
// detector gives each stretch of such a row a box of its own, and the
// whole-lines rule keeps them apart where they line up down the rows as a
// table's columns do.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/geometry.h"
#include "recognition/page/whole_lines.h"

namespace lexiren::engine {

// The lines, with those that make one printed row joined left to right.
// On a page of running text, or of vertical lines, nothing joins: its
// tables keep their cells
// and its columns their lines. Elsewhere the lines on one row join across
// any gap but a rule drawn down it (a ruled table's or form's cells) and
// a gutter beside a column of running text.
std::vector<LinePieces> joinIntoRows(const std::vector<Quad>& boxes, std::vector<LinePieces> lines,
                                     const cv::Mat& page);

}  // namespace lexiren::engine
