#include "recognition/page/read_page.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>

#include "recognition/page/grid_columns.h"
#include "recognition/page/line_crop.h"
#include "recognition/page/printed_rows.h"
#include "recognition/page/whole_lines.h"
#include "recognition/text/chinese_script.h"
#include "recognition/text/cjk.h"
#include "recognition/text/latin_punctuation.h"
#include "recognition/text/letters_and_digits.h"

namespace lexiren::engine {

namespace {

bool hasCandidate(const DecodedText& text, const PageSettings& settings) {
  return !text.text.empty() && text.confidence >= settings.minimumConfidence;
}

// The page the right way up, and its boxes as they stand on it.
struct UprightPage {
  cv::Mat image;
  std::vector<Quad> boxes;
  bool turned = false;
};

UprightPage standUpright(const cv::Mat& page, std::vector<Quad> boxes, PageNetworks& networks,
                         const PageSettings& settings) {
  const DirectionVote vote = voteOnDirection(networks, page, boxes, settings.direction);
  const bool upsideDown =
      vote.kind == DirectionVote::upsideDown ||
      (vote.kind == DirectionVote::doubtful &&
       readsBetterTurned(networks, page, vote.lines, settings.direction, settings.reading));
  if (!upsideDown) return {page, std::move(boxes), false};
  UprightPage upright{{}, turnedHalfway(boxes, page.size()), true};
  cv::rotate(page, upright.image, cv::ROTATE_180);
  return upright;
}

double lengthOf(const Quad& box) { return std::max(distance(box[0], box[1]), distance(box[1], box[2])); }

// The boxes' indices, longest first.
std::vector<std::size_t> longestFirst(const std::vector<Quad>& boxes) {
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lengthOf(boxes[a]) > lengthOf(boxes[b]); });
  return order;
}

// The lines given (indices into the boxes), read on the readers, each
// result at its box's index.
void readAll(PageNetworks& networks, const cv::Mat& page, const std::vector<Quad>& boxes,
             const std::vector<LineMargin>& margins, std::span<const std::size_t> lines, const LineFacts& facts,
             const ReadingSettings& settings, std::vector<DecodedText>& texts) {
  std::vector<double> costs;
  for (std::size_t i : lines) costs.push_back(lengthOf(boxes[i]));
  networks.readEach(costs, [&](std::size_t k, LineNetwork& reader) {
    const std::size_t i = lines[k];
    const LineCrop crop = cropLine(page, boxes[i], margins[i], settings.cropHeights());
    texts[i] = crop.standsAlone ? readLine(reader, crop.pixels, facts, settings)
                                : readTightLine(reader, crop.pixels, facts, settings);
  });
}

// The texts of every box read, each at its box's index, and what the reads
// after the page's longest lines knew of the page.
struct LinesRead {
  std::vector<DecodedText> texts;
  LineFacts facts;
};

// Every box read: the longest lines first, which tell whether the page
// holds CJK, then the rest (firstPrecision).
LinesRead readLines(PageNetworks& networks, const cv::Mat& page, const std::vector<Quad>& boxes,
                    const std::vector<LineMargin>& margins, bool dotted, const ReadingSettings& settings) {
  std::vector<DecodedText> texts(boxes.size());
  const std::vector<std::size_t> order = longestFirst(boxes);
  const auto first = static_cast<std::ptrdiff_t>(std::min(settings.longestInFloats, order.size()));
  const std::span<const std::size_t> longest(order.begin(), order.begin() + first), rest(order.begin() + first, order.end());
  readAll(networks, page, boxes, margins, longest, {.amongLongest = true, .pageDotted = dotted, .stretches = true}, settings, texts);
  const bool cjk = std::any_of(longest.begin(), longest.end(), [&](std::size_t i) { return holdsCjk(texts[i].text); });
  const auto narrow = std::count_if(longest.begin(), longest.end(), [&](std::size_t i) { return texts[i].narrowPrint; });
  const LineFacts facts{.pageDotted = dotted, .pageHoldsCjk = cjk, .stretches = true,
                        .pageNarrow = 2 * narrow > std::ssize(longest)};
  readAll(networks, page, boxes, margins, rest, facts, settings, texts);
  return {std::move(texts), facts};
}

// The rows that hold a piece read as nothing and another read, read again
// whole in one crop (wholeRowRead); a read taken is the row's one piece
// from then on, its box the row's.
void readRowsWholeWherePiecesReadNothing(PageNetworks& networks, const cv::Mat& page, std::vector<Quad>& boxes,
                                         const std::vector<LineMargin>& margins, std::vector<LinePieces>& lines,
                                         LinesRead& read, const PageSettings& settings) {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const auto candidates = std::count_if(lines[r].begin(), lines[r].end(),
                                          [&](std::size_t i) { return hasCandidate(read.texts[i], settings); });
    if (candidates > 0 && candidates < std::ssize(lines[r])) rows.push_back(r);
  }
  if (rows.empty()) return;
  std::vector<double> costs;
  for (std::size_t r : rows) costs.push_back(lengthOf(enclosing(boxes, lines[r])));
  std::vector<std::optional<DecodedText>> taken(rows.size());
  networks.readEach(costs, [&](std::size_t k, LineNetwork& reader) {
    const LinePieces& row = lines[rows[k]];
    // The tightest of its pieces' margins keeps the row's crop clear of its neighbours.
    const std::size_t tightest = *std::min_element(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
      return margins[a].fraction < margins[b].fraction;
    });
    const LineCrop crop = cropLine(page, enclosing(boxes, row), margins[tightest], settings.reading.cropHeights());
    const DecodedText whole = crop.standsAlone ? readLine(reader, crop.pixels, read.facts, settings.reading)
                                               : readTightLine(reader, crop.pixels, read.facts, settings.reading);
    std::vector<std::string> pieces;
    for (std::size_t i : row) pieces.push_back(hasCandidate(read.texts[i], settings) ? read.texts[i].text : "");
    taken[k] = wholeRowRead(whole, pieces, settings.minimumConfidence);
  });
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!taken[k]) continue;
    boxes.push_back(enclosing(boxes, lines[rows[k]]));
    read.texts.push_back(std::move(*taken[k]));
    lines[rows[k]] = {boxes.size() - 1};
  }
}

// The texts of the lines that carry one, changed together: some things are
// decided over a whole image, as the evidence of one line is too thin.
template <typename Change>
void changeTextsTogether(std::vector<DecodedText>& texts, const PageSettings& settings, Change change) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    if (hasCandidate(text, settings)) lines.push_back(text.text);
  }
  change(lines);
  auto changed = lines.begin();
  for (auto& text : texts) {
    if (hasCandidate(text, settings)) text.text = std::move(*changed++);
  }
}

// A point of the upright, framed page in the image's own pixels.
cv::Point2f inImage(const cv::Point2f& p, const UprightPage& page, int border, cv::Size image) {
  const cv::Point2f framedPoint = page.turned ? cv::Point2f(page.image.cols - p.x, page.image.rows - p.y) : p;
  return {std::clamp(framedPoint.x - border, 0.0f, float(image.width)),
          std::clamp(framedPoint.y - border, 0.0f, float(image.height))};
}

// Each stamp's ink alone, framed, and the lines the detector finds there.
std::vector<DetectedStamp> detectedStamps(const std::vector<StampInk>& stamps, PageNetworks& networks,
                                          const PageSettings& settings) {
  std::vector<DetectedStamp> detected;
  for (const StampInk& stamp : stamps) {
    const int border = borderFor(stamp.ink.size(), settings.framing);
    cv::Mat ink = framed(stamp.ink, border);
    std::vector<Quad> boxes = networks.detect(ink);
    detected.push_back({stamp.at, border, std::move(ink), std::move(boxes)});
  }
  return detected;
}

// Each stamp's own text, read in its ink alone as the page's lines are: a
// region per line of it, in the image's own pixels.
std::vector<PageRegion> stampRegions(const std::vector<DetectedStamp>& stamps, PageNetworks& networks,
                                     const PageSettings& settings) {
  std::vector<PageRegion> regions;
  for (const DetectedStamp& stamp : stamps) {
    const std::vector<LineMargin> margins = marginsClearOfNeighbours(stamp.boxes, settings.reading.cropMargin);
    std::vector<std::size_t> lines(stamp.boxes.size());
    std::iota(lines.begin(), lines.end(), std::size_t{0});
    std::vector<DecodedText> texts(stamp.boxes.size());
    readAll(networks, stamp.ink, stamp.boxes, margins, lines, {}, settings.reading, texts);
    const UprightPage ink{stamp.ink, {}, false};
    for (std::size_t i = 0; i < stamp.boxes.size(); ++i) {
      PageRegion region;
      region.confidence = texts[i].confidence;
      if (hasCandidate(texts[i], settings)) region.text = texts[i].text;
      for (std::size_t c = 0; c < 4; ++c)
        region.box[c] = inImage(stamp.boxes[i][c], ink, stamp.border, stamp.at.size()) + cv::Point2f(stamp.at.tl());
      regions.push_back(std::move(region));
    }
  }
  return regions;
}

}  // namespace

DetectedPage detectPage(cv::Mat image, PageNetworks& networks, const PageSettings& settings) {
  // A page stamped across its print is read with its stamps faded, and a
  // scan thick with stray dots with them painted over (in its own pixels
  // when the caller gave up its reference); a small image is read inside a
  // border.
  const cv::Size size = image.size();
  const std::vector<cv::Rect> stamps = stampsAcrossPrint(image, settings.stamps);
  std::vector<DetectedStamp> inks = detectedStamps(inkOfStamps(image, stamps, settings.stamps), networks, settings);
  CleanedImage clean = withoutScatteredDots(withStampsFaded(std::move(image), stamps), settings.dots);
  DetectedPage detected{size, clean.painted, borderFor(size, settings.framing), {}, {}, std::move(inks)};
  detected.page = framed(clean.image, detected.border);
  detected.boxes = withLinesMissedInGaps(detected.page, networks.detect(detected.page), networks, settings.missedLines);
  return detected;
}

std::vector<PageRegion> readPage(const cv::Mat& image, PageNetworks& networks, const PageSettings& settings,
                                 ChineseScript* script) {
  return readDetectedPage(detectPage(image, networks, settings), networks, settings, script);
}

std::vector<PageRegion> readDetectedPage(DetectedPage detected, PageNetworks& networks, const PageSettings& settings,
                                         ChineseScript* script) {
  const int border = detected.border;
  const cv::Size image = detected.imageSize;
  UprightPage upright = standUpright(detected.page, std::move(detected.boxes), networks, settings);
  // A grid's columns are made whole; a word boxed again inside its line is
  // dropped; boxes that reach into their neighbours' letters are trimmed
  // apart and read as pieces; the pieces of one printed line, and the lines
  // of one printed row, then join into one region, and a word left alone in
  // a gap of its row joins it there.
  std::vector<Quad> boxes = trimmedApart(withoutWordsBoxedTwice(wholeGridColumns(std::move(upright.boxes))));
  std::vector<LinePieces> lines = withPiecesInTheirGaps(boxes, joinIntoRows(boxes, joinIntoLines(boxes), upright.image));
  putInReadingOrder(boxes, lines);
  const std::vector<LineMargin> margins = marginsClearOfNeighbours(boxes, settings.reading.cropMargin);
  LinesRead read = readLines(networks, upright.image, boxes, margins, detected.painted, settings.reading);
  readRowsWholeWherePiecesReadNothing(networks, upright.image, boxes, margins, lines, read, settings);
  std::vector<DecodedText>& texts = read.texts;
  // One script for the whole text, and quotation marks and the spaces
  // after colons set one way through it.
  if (script) changeTextsTogether(texts, settings, [&](auto& lines) { script->giveOneScript(lines); });
  changeTextsTogether(texts, settings, curlyQuotesWhereTheImageUsesThem);
  changeTextsTogether(texts, settings, spacesAfterColonsWhereTheImageSetsThem);

  std::vector<PageRegion> regions;
  auto addRegion = [&](const LinePieces& pieces) {
    std::vector<DecodedText> read;
    for (std::size_t i : pieces) read.push_back(texts[i]);
    DecodedText decoded = joined(read);
    // A whole line's script decides its punctuation, a word's case and
    // digits its letters.
    decoded.text = lettersAndDigitsByTheirWord(asciiPunctuationInLatinText(decoded.text));
    const Quad box = enclosing(boxes, pieces);
    PageRegion region;
    region.confidence = decoded.confidence;
    if (hasCandidate(decoded, settings)) region.text = decoded.text;
    for (std::size_t c = 0; c < 4; ++c) region.box[c] = inImage(box[c], upright, border, image);
    regions.push_back(std::move(region));
  };
  // A piece read without a candidate stays a region of its own, after its
  // line: the rest of the line (a row whose one-letter field read as
  // nothing) is still one region.
  for (const LinePieces& line : lines) {
    LinePieces read, unread;
    for (std::size_t i : line) (hasCandidate(texts[i], settings) ? read : unread).push_back(i);
    if (!read.empty()) addRegion(read);
    for (std::size_t i : unread) addRegion({i});
  }
  std::vector<PageRegion> stamped = stampRegions(detected.stamps, networks, settings);
  regions.insert(regions.end(), std::make_move_iterator(stamped.begin()), std::make_move_iterator(stamped.end()));
  return regions;
}

}  // namespace lexiren::engine
