// How one line is read: its crop, the width it is padded to, and the
// precision it is read in.
#pragma once

#include <cstddef>
#include <string>

#include "recognition/page/fixed_pitch.h"
#include "recognition/page/line_crop.h"
#include "recognition/page/page_networks.h"

namespace lexiren::engine {

struct ReadingSettings {
  int height = 48;  // the reader's input height, as its network's program sets it
  FixedPitch fixedPitch;  // the spaces of monospace lines
  // The network was trained on lines padded on the right to 320 columns.
  // A narrower line gets at least this much padding, rounded up to a
  // multiple of `widthStep` columns so that a few plans serve all such
  // lines. Padding them all to 320 costs receipts a third more time and
  // reads Latin text no better; with less padding than this, small print
  // loses the spaces between words (measured on rendered receipts, forms
  // and pages)...
  int widthPadding = 32;
  int widthStep = 64;
  // ...but Chinese still drops or changes more characters: a narrower line
  // that reads as CJK, with a mean confidence below `sureCjk`, is read again
  // padded to this width. (Every such line read again read the rendered
  // Chinese sets exactly as before and a sign of short columns no better,
  // at half as much time again; 0.95 read the columns worse.)
  int trainedWidth = 320;
  float sureCjk = 0.99f;
  // A wider line is padded up to a multiple of this many columns: lines of
  // one column of print differ by a few columns, and each width read needs
  // a plan of its own. On 8 rendered A4 pages, 160 plans in place of 470
  // and 10% less CPU; every benchmark read as well or better (rendered
  // pages, layouts, forms, receipts, faxes, Chinese); 32 read the Chinese
  // set slightly worse.
  int longWidthStep = 16;
  // The network reads the gaps between words far more reliably with some
  // background around the line: each crop grows by this fraction of the
  // line's thickness on every side (measured on rendered English lines,
  // clean and noisy; much more starts to take in neighbouring lines).
  // The margin is kept clear of neighbouring lines.
  float cropMargin = 0.3f;
  // A line standing alone (its margin not cut short by neighbours) is
  // cropped to at most this many times the height of its letters' body
  // (withinRowsOfLetters): footnotes of a rendered A4 page, in boxes half
  // as high again as their ink, read as garbage with the whole margin
  // (layout bench footnotes 0.019; 0.001 with this), and the letters' tall
  // strokes keep room with 3.5.
  float lettersInCrop = 3.5f;
  // Precision. The reader's large matrix products run in 8-bit integers:
  // lines read in about three quarters of the time, as well as in floats
  // on rendered receipts, forms and pages. What reads worse in integers is
  // read in floats (firstPrecision, readLine):
  // - Chinese (CER 0.083 to 0.086 on rendered traditional Chinese): the
  //   `longestInFloats` longest lines of a page are read in floats first,
  //   and when one of them holds CJK so is every line; a line read as CJK
  //   in integers is read again in floats.
  // - Faxes under dense stray dots (0.114 to 0.120), once painted over.
  // - Lines wider than `integerWidth` columns: each channel's range over a
  //   long line is too coarse for the spaces of small print (rendered
  //   pages' order-free CER 0.148 to 0.154; with this limit as in floats).
  bool integers = true;  // false: every line in floats
  int integerWidth = 640;
  std::size_t longestInFloats = 4;
};

// What a line's first precision depends on besides its width.
struct PrecisionFacts {
  bool amongLongest = false;  // one of the lines read first, in floats
  bool pageDotted = false;    // its stray dots were painted over
  bool pageHoldsCjk = false;  // one of the longest lines holds CJK
};

// The precision a line of this many reader columns is read in first.
Precision firstPrecision(int columns, const PrecisionFacts& facts, const ReadingSettings& settings);

// The columns a line of this many is padded to (see widthPadding).
int paddedColumns(int columns, const ReadingSettings& settings);

// The text of one line's crop: read at its padded width in its first
// precision; a narrow line read as unsure CJK read again at the trained
// width; a line read as CJK in integers read again in floats; a fixed-pitch
// line given the spaces its pitch shows; the spaces at its ends trimmed.
// Nothing for an empty crop.
DecodedText readLine(LineNetwork& network, const cv::Mat& crop, const PrecisionFacts& facts,
                     const ReadingSettings& settings);

// The text without the spaces (ASCII or ideographic) at its ends, which the
// network reads from the background beside a line.
std::string trimSpaces(const std::string& text);

}  // namespace lexiren::engine
