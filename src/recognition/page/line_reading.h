// How one line is read: its crop, the width it is padded to, and the
// precision it is read in.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "recognition/page/fixed_pitch.h"
#include "recognition/page/letter_case.h"
#include "recognition/page/line_crop.h"
#include "recognition/page/page_networks.h"

namespace lexiren::engine {

struct ReadingSettings {
  int height = 48;  // the reader's input height, as its network's program sets it
  FixedPitch fixedPitch;  // the spaces of monospace lines
  LetterCase letterCase;  // capitals read as small letters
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
  // A line whose neighbours took its margin is given rows of paper above
  // and below, up to the margin it lost, until it is this many times as
  // high as its letters' body (withPaperAround). Two rendered lines of
  // 12-18 px print 0-5 px apart lost a space between words in 25 of 114
  // images, 5 with this; rendered fine print set tight 0.0221 to 0.0176,
  // receipts 0.0132 to 0.0113, receipts at the edge of the image 0.0083 to
  // 0.0025, screens 0.0148 to 0.0141, every other set within 0.0012. With
  // 3.5 the paper shrank the letters of pages' tightly set paragraphs
  // (pages 0.0163 to 0.0268); with 2 it gave less.
  float lettersInTightCrop = 2.5f;
  CropHeights cropHeights() const { return {lettersInCrop, lettersInTightCrop}; }
  // Even so, a tightly set line often reads with no spaces at all
  // ("BREADWHOLEWHEAT", "consumewithin"). One read with a run of at least
  // `runTogether` letters and digits, its words `wordsRunTogether`
  // characters long on average or more, is read again with paper up to
  // `lettersInRunTogether` times its letters' body; where that read is not
  // just the same and the line still runs together, once more with that
  // paper `runTogetherStretch` times as wide, as the network tells small
  // print's gaps apart at more columns a letter
  // ("SUGARWHEATFLOURMILKPOWDERSALTYEAST"). A read is taken when it holds
  // the same characters with more spaces and leaves no character on its
  // own that was not (readTightLine). Rendered receipts 0.0113 to 0.0063,
  // rows 0.0144 to 0.0121, fine print set tight 0.0149 to 0.0036
  // (tesseract 0.0090); every other set as before. Tried:
  // - runs of capitals and digits alone (from 12): receipts 0.0088, fine
  //   print 0.0099; runs from 8: receipts at the image's edge 0.0025 to
  //   0.0027;
  // - no rule on lone characters: a terminal read "l rwxrwxrwx";
  // - no rule on the words' length: 8 pages read 316 of their 700 lines
  //   again and wider (37 and 12 with it), twice the CPU, for 0.0002;
  //   from 8, fine print 0.0049;
  // - paper to 3.5 or 5 times: less; stretched 1.3 times 0.0037, 1.6
  //   0.0032 with screens a little worse, 2 0.0038.
  int runTogether = 10;
  double wordsRunTogether = 7.0;
  float lettersInRunTogether = 4.0f;
  float runTogetherStretch = 1.5f;
  // Precision. The reader's large matrix products run in 8-bit integers:
  // lines read in about three quarters of the time, as well as in floats
  // on rendered receipts, forms and pages. What reads worse in integers is
  // read in floats (firstPrecision, readLine):
  // - Chinese (CER 0.083 to 0.086 on rendered traditional Chinese): the
  //   `longestInFloats` longest lines of a page are read in floats first,
  //   and when one of them holds CJK so is every line; a line read as CJK
  //   in integers is read again in floats.
  // - Faxes under dense stray dots (0.114 to 0.120), once painted over.
  // A long line reads as well in integers as in floats (rendered pages'
  // order-free CER 0.0165 to 0.0166, screens 0.0141 to 0.0142, every other
  // set the same), at 0.7 times the CPU: how wide a line is no longer
  // decides its precision.
  bool integers = true;  // false: every line in floats
  std::size_t longestInFloats = 4;
  // Narrow print. The reader tells characters apart about one step (8
  // input columns) from the next, and proportional small print (forms
  // scanned at 100-150 dpi) reads fewer than `narrowSteps` steps a
  // character: its double and thin letters fall between two steps
  // ("Miler", "Emal", "Acount"). A line read so is read again
  // `narrowStretch` times as wide, and that read is kept. The read decides,
  // not the line's size: forms' boxes are 20-25 px high and receipts'
  // 14-19 px, and stretched, monospace print (receipts, terminals, code)
  // and long lines of running text lose the spaces between their words.
  // Stretching every line cost receipts and rows 0.001-0.004, keeping the
  // more confident read still 0.001; this rule lost nothing on any set, at
  // any threshold from 1.6 to 2.4, and took the rendered forms from 0.023
  // to 0.006 order-free. 1.3 reads as 1.25, 1.2 and 1.5 worse.
  double narrowSteps = 1.8;
  double narrowStretch = 1.25;
  // Nor is a line stretched past this many columns: long lines are running
  // text, and read as well at their own width. Nor on a scan whose stray
  // dots were painted over: faxed forms read 0.075 to 0.074 stretched, for
  // half as many columns again (their typewritten values are monospace,
  // and were read twice).
  int stretchedWidth = 480;
};

// What the reads of a line depend on besides its crop.
struct LineFacts {
  bool amongLongest = false;  // one of the lines read first, in floats
  bool pageDotted = false;    // its stray dots were painted over: read in floats, never stretched
  bool pageHoldsCjk = false;  // one of the longest lines holds CJK: no line is stretched
  // May be read stretched as narrow print (the direction check only
  // compares its reads, and is not).
  bool stretches = false;
  // Most of the longest lines read as narrow print: this one is read
  // stretched first, and again at its own width only when that read sets
  // its characters wide enough apart or holds CJK.
  bool pageNarrow = false;
};

// The precision a line is read in first.
Precision firstPrecision(const LineFacts& facts, const ReadingSettings& settings);

// How many of the network's steps apart a read sets its characters: from
// the first that is no space to the last, over the characters between; 0
// when it holds fewer than two.
double stepsApart(const DecodedText& decoded);

// The columns a line of this many is padded to (see widthPadding).
int paddedColumns(int columns, const ReadingSettings& settings);

// The text of one line's crop: read at its padded width in its first
// precision; a narrow line read as unsure CJK read again at the trained
// width; a line read as CJK in integers read again in floats; narrow print
// read stretched; a fixed-pitch line given the spaces its pitch shows; the
// spaces at its ends trimmed. Nothing for an empty crop.
DecodedText readLine(LineNetwork& network, const cv::Mat& crop, const LineFacts& facts,
                     const ReadingSettings& settings);

// The text of a line whose neighbours took its margin: as readLine reads
// it, or, where that read runs letters together, as it reads with more
// paper around it, and then also stretched wider, when that adds spaces and
// nothing else.
DecodedText readTightLine(LineNetwork& network, const cv::Mat& crop, const LineFacts& facts,
                          const ReadingSettings& settings);

// A printed row one of whose pieces read as nothing (a listing's lone
// "0", "S" or "?", which the network reads as nothing in a crop of its own)
// is read again whole, in one crop. That read is taken, its runs of spaces
// folded to one (a monospace row reads a space for each pitch of its
// gaps), when it is sure, holds each piece's text in order as words of
// their own, and more characters than those texts. So a read that ran two
// pieces together ("0.00.0") or added a mark to a neighbour's word
// ("-Group no.:") is not taken. Screens' "root 7 0.0 0.0 0 0 ? I<", not
// "root 7 0.0 0.0 ? I<"; order-free, rows 0.0121 to 0.0119, layouts 0.0026
// to 0.0025, screens 0.0142 to 0.0137, every other set as before. (Taken
// only where it adds characters in the gaps of pieces read as nothing, it
// read screens 0.0139: a read piece's dropped "I" stayed dropped.) A piece
// of one or two characters, with no word around, is found where the row
// reads a zero for its O and a space inside it: "0 0 ?" for a piece "O?"
// (screens 0.0128 to 0.0126, every other set as before).
// `pieces` are the row's pieces' texts, in order, empty for one read as
// nothing.
std::optional<DecodedText> wholeRowRead(DecodedText whole, std::span<const std::string> pieces,
                                        float minimumConfidence);

// The longest run of ASCII letters and digits in the text.
std::size_t longestRunOfLettersAndDigits(const std::string& text);

// The text's characters (code points) that are no space, per word.
double meanWordLength(const std::string& text);

// How many of the text's words (between spaces) are one ASCII character
// other than "a", "A" or "I".
std::size_t strayCharacters(const std::string& text);

// The text without the spaces (ASCII or ideographic) at its ends, which the
// network reads from the background beside a line.
std::string trimSpaces(const std::string& text);

}  // namespace lexiren::engine
