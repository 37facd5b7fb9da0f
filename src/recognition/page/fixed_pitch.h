// The spaces of fixed-pitch text: code, terminals, listings. The line reader
// drops most spaces of monospace print, whose gaps between words are no
// wider than a letter (">>>4**3#thecubeof4is64"), yet on such a line every
// character stands one pitch after the last, so a gap of two pitches is a
// space, of three two spaces.
#pragma once

#include "recognition/page/page_networks.h"

namespace lexiren::engine {

struct FixedPitch {
  // Fewer characters than this tell no pitch apart from chance.
  int fewestCharacters = 12;
  // The network's steps per character must be at least this many, to tell
  // one pitch from two.
  double finestPitch = 2.0;
  // A line is fixed-pitch when every character lies within this share of
  // a pitch (root mean square) of the place its pitch puts it; proportional
  // print drifts from any one pitch as its letters' widths add up.
  double greatestDrift = 0.2;
  // At most this share of the gaps between characters holds a space.
  double mostSpaces = 0.4;
};

// The text with the spaces its characters' places call for, when the line
// is fixed-pitch Latin text (no CJK, whose characters all take a square
// and need no spaces); else the text as read.
std::string withFixedPitchSpaces(const DecodedText& decoded, const FixedPitch& settings);

}  // namespace lexiren::engine
