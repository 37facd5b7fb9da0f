// The second stage: the text of one line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/engine/fused_network.h"
#include "recognition/engine/quad.h"

namespace lexiren::engine {

struct ReaderSettings {
  int height = 48;         // the network's input height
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
  // at half as much time again; 0.95 read the columns worse.) Wider lines
  // are read as they are.
  int trainedWidth = 320;
  float sureCjk = 0.99f;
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
  // A box this much taller than wide is a vertical line, turned upright.
  double verticalAspect = 1.5;
  // The network's matrix products with at least this many inputs and
  // outputs run in 8-bit integers (FusedNetwork): they are most of its
  // work, and so lines read in about three quarters of the time, as well
  // as in floats on rendered receipts, forms and pages (smaller products
  // read small print worse for little gain). Chinese reads worse in
  // integers (CER 0.083 to 0.086 on rendered traditional Chinese, whatever
  // the products), so a line read as CJK is read again in floats; and so do
  // faxes under dense stray dots (0.114 to 0.120), which the recogniser
  // reads in floats. So do lines wider than `quantizedWidth` columns: each
  // channel's range over a long line is too coarse for the spaces of small
  // print (rendered pages' order-free CER 0.148 to 0.154; with this limit
  // as in floats). 0: all in floats.
  long quantizedFrom = 128;
  int quantizedWidth = 640;
};

struct DecodedText {
  std::string text;
  float confidence = 0;  // mean probability of the kept characters
};

// CTC greedy decoding of a [steps x classes] probability matrix: repeats
// collapse, blanks (class 0) drop; class i > 0 is characters[i - 1].
DecodedText decodeCtc(const cv::Mat& probabilities, const std::vector<std::string>& characters);

// The text without the spaces (ASCII or ideographic) at its ends, which the
// network reads from the background beside a line.
std::string trimSpaces(const std::string& text);

// The network's character list: one per line of the file, then the space.
std::vector<std::string> loadCharacters(const std::filesystem::path& file);

class LineReader {
 public:
  // `network` runs in floats; the reader makes its quantized twin.
  LineReader(FusedNetwork network, std::vector<std::string> characters, ReaderSettings settings);
  // The text inside a box of an 8-bit BGR image, cropped with a margin of
  // this fraction of the line's thickness, trimmed; the confidence is over
  // every character read. Nothing for a degenerate box. `inFloats` reads
  // it in floats from the start (an image known to hold Chinese).
  DecodedText read(const cv::Mat& bgr, const Quad& box, float margin, bool inFloats = false);
  const ReaderSettings& settings() const { return settings_; }
  // The network's input columns over every pass so far, padding included:
  // what its arithmetic grows with, for benchmarks.
  long columnsRead() const { return columnsRead_; }

 private:
  DecodedText readCrop(FusedNetwork& network, const cv::Mat& crop);

  FusedNetwork floats_, quantized_;  // one network, in floats and in integers
  std::vector<std::string> characters_;
  ReaderSettings settings_;
  long columnsRead_ = 0;
};

}  // namespace lexiren::engine
