// Printed lines that the detector found in pieces: where a justified line
// or a loose one has wide gaps between its words, the detector gives each
// stretch a box of its own, and a column of such pieces no longer looks
// like a column of lines.
#pragma once

#include <span>
#include <vector>

#include "recognition/page/geometry.h"
#include "recognition/page/page_networks.h"

namespace lexiren::engine {

// The pieces of one line, left to right, as indices into the boxes.
using LinePieces = std::vector<std::size_t>;

// The boxes but those that lie within another on its row: the detector
// sometimes boxes a word again inside its line's box, and the word would
// be read twice, a region of its own after its line ("-rwxr-xr-x 1 root
// 3472 ...", then "root").
std::vector<Quad> withoutWordsBoxedTwice(const std::vector<Quad>& boxes);

// Every box in exactly one line. Level boxes on one row join where the gap
// between neighbours is at most a wide word space and is not a column's
// edge: a white stripe running on through the rows above and below, with
// the text beside it lined up. A gutter between columns, or a table's
// column, keeps its two sides apart however narrow it is.
std::vector<LinePieces> joinIntoLines(const std::vector<Quad>& boxes);

// The lines (or rows) with each lone piece that stands in a gap of another
// between two of its pieces, level with them, joined to it there: a word
// whose box, tilted or reaching into its neighbour's letters, kept it from
// the line was read after it ("-rwxr-xr-x 1 root 3472 ...", then "root").
std::vector<LinePieces> withPiecesInTheirGaps(const std::vector<Quad>& boxes, std::vector<LinePieces> lines);

// The lines in reading order, each line's pieces together: the pieces are
// put in that order and the lines renumbered to match.
void putInReadingOrder(std::vector<Quad>& pieces, std::vector<LinePieces>& lines);

// The smallest box along the line's direction that holds all its pieces.
Quad enclosing(const std::vector<Quad>& boxes, const LinePieces& line);

// The pieces' texts, left to right, joined with one space (none between
// two CJK characters); the confidence is the mean over all their
// characters.
DecodedText joined(std::span<const DecodedText> pieces);

}  // namespace lexiren::engine
