#include "recognition/page/line_reading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/page/letter_case.h"
#include "recognition/text/cjk.h"

namespace lexiren::engine {

Precision firstPrecision(const LineFacts& facts, const ReadingSettings& settings) {
  const bool floats = !settings.integers || facts.amongLongest || facts.pageDotted || facts.pageHoldsCjk;
  return floats ? Precision::floats : Precision::integers;
}

int paddedColumns(int columns, const ReadingSettings& settings) {
  if (columns >= settings.trainedWidth) {
    // A step of 0 in the settings would divide by zero.
    const int step = std::max(settings.longWidthStep, 1);
    return (columns + step - 1) / step * step;
  }
  const int step = std::max(settings.widthStep, 1);
  // With the defaults, 100 columns give 195 / 64 * 64 = 192; 300 give 384, held to 320.
  return std::min(settings.trainedWidth, (columns + settings.widthPadding + step - 1) / step * step);
}

double stepsApart(const DecodedText& decoded) {
  const std::vector<std::string> characters = host::utf8Characters(decoded.text);
  if (characters.size() != decoded.steps.size()) return 0;
  std::size_t first = 0, last = characters.size();
  while (first < last && characters[first] == " ") ++first;
  while (last > first && characters[last - 1] == " ") --last;
  if (last - first < 2) return 0;
  return double(decoded.steps[last - 1] - decoded.steps[first]) / double(last - 1 - first);
}

namespace {

// A read at `columns`, padded; a narrow line read as unsure CJK read again
// at the trained width, and one read as CJK in integers again in floats.
DecodedText readAt(LineNetwork& network, const cv::Mat& crop, int columns, Precision precision,
                   const ReadingSettings& settings) {
  auto padded = [&](Precision p) {
    const int width = paddedColumns(columns, settings);
    DecodedText decoded = network.read(crop, columns, width, p);
    if (width < settings.trainedWidth && decoded.confidence < settings.sureCjk && holdsCjk(decoded.text))
      decoded = network.read(crop, columns, settings.trainedWidth, p);
    return decoded;
  };
  DecodedText decoded = padded(precision);
  if (precision == Precision::integers && holdsCjk(decoded.text)) decoded = padded(Precision::floats);
  return decoded;
}

// The columns a line is read at stretched, or 0 where it never is.
int stretchedColumns(int columns, const LineFacts& facts, const ReadingSettings& settings) {
  const int stretched = static_cast<int>(std::lround(columns * settings.narrowStretch));
  return facts.stretches && !facts.pageHoldsCjk && !facts.pageDotted && stretched <= settings.stretchedWidth ? stretched : 0;
}

bool readsNarrow(const DecodedText& decoded, double stretch, const ReadingSettings& settings) {
  const double apart = stepsApart(decoded) / stretch;
  return apart > 0 && apart < settings.narrowSteps && !holdsCjk(decoded.text);
}

// A read of fewer than two characters says nothing of its pitch, and stays.
bool readsTooFewToTell(const DecodedText& decoded) { return stepsApart(decoded) == 0; }

}  // namespace

DecodedText readLine(LineNetwork& network, const cv::Mat& crop, const LineFacts& facts,
                     const ReadingSettings& settings) {
  if (crop.empty()) return {};
  const int columns = readerColumns(crop.size(), settings.height);
  const Precision precision = firstPrecision(facts, settings);
  const int stretched = stretchedColumns(columns, facts, settings);
  DecodedText decoded;
  if (stretched > 0 && facts.pageNarrow) {
    decoded = readAt(network, crop, stretched, precision, settings);
    decoded.narrowPrint = readsTooFewToTell(decoded) || readsNarrow(decoded, settings.narrowStretch, settings);
    if (!decoded.narrowPrint) decoded = readAt(network, crop, columns, precision, settings);
  } else {
    decoded = readAt(network, crop, columns, precision, settings);
    if (stretched > 0 && readsNarrow(decoded, 1.0, settings)) {
      decoded = readAt(network, crop, stretched, precision, settings);
      decoded.narrowPrint = true;
    }
  }
  // Narrow print is set too fine at its own width to tell one pitch from
  // two, and stretched it is no more monospace than it was: it keeps the
  // spaces it was read with ("Em ma Moore" with a pitch's).
  decoded.text = trimSpaces(decoded.narrowPrint ? decoded.text : withFixedPitchSpaces(decoded, settings.fixedPitch));
  decoded.text = withCapitalsByTheirInk(decoded.text, crop, settings.letterCase);
  decoded.steps.clear();  // of the text as read
  return decoded;
}

std::size_t longestRunOfLettersAndDigits(const std::string& text) {
  std::size_t run = 0, longest = 0;
  for (const char c : text) {
    run = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

double meanWordLength(const std::string& text) {
  std::size_t characters = 0, words = 0;
  bool inWord = false;
  for (const char c : text) {
    if (c == ' ') {
      inWord = false;
      continue;
    }
    if ((c & 0xc0) != 0x80) ++characters;  // a code point's first byte
    words += inWord ? 0 : 1;
    inWord = true;
  }
  return words == 0 ? 0 : double(characters) / double(words);
}

std::size_t strayCharacters(const std::string& text) {
  std::size_t strays = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view word(text.data() + start, end - start);
    if (word.size() == 1 && word != "a" && word != "A" && word != "I") ++strays;
    start = end + 1;
  }
  return strays;
}

namespace {

std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

bool runsTogether(const DecodedText& decoded, const ReadingSettings& settings) {
  return longestRunOfLettersAndDigits(decoded.text) >= static_cast<std::size_t>(settings.runTogether) &&
         meanWordLength(decoded.text) >= settings.wordsRunTogether;
}

// More spaces, the same characters, and no character left on its own that
// was not ("l rwxrwxrwx").
bool onlySpacedOut(const DecodedText& read, const DecodedText& than) {
  return read.text.size() > than.text.size() && withoutSpaces(read.text) == withoutSpaces(than.text) &&
         strayCharacters(read.text) <= strayCharacters(than.text);
}

cv::Mat stretchedWide(const cv::Mat& crop, float times) {
  cv::Mat wide;
  cv::resize(crop, wide, cv::Size(static_cast<int>(std::lround(crop.cols * times)), crop.rows), 0, 0, cv::INTER_CUBIC);
  return wide;
}

}  // namespace

DecodedText readTightLine(LineNetwork& network, const cv::Mat& crop, const LineFacts& facts,
                          const ReadingSettings& settings) {
  DecodedText decoded = readLine(network, crop, facts, settings);
  if (!runsTogether(decoded, settings)) return decoded;
  const cv::Mat roomier = withPaperAround(crop, settings.lettersInRunTogether, std::numeric_limits<int>::max());
  if (roomier.rows == crop.rows) return decoded;
  DecodedText again = readLine(network, roomier, facts, settings);
  // Read just the same with paper, it most often holds long words.
  if (again.text == decoded.text) return decoded;
  if (onlySpacedOut(again, decoded)) decoded = std::move(again);
  if (!runsTogether(decoded, settings)) return decoded;
  DecodedText wide = readLine(network, stretchedWide(roomier, settings.runTogetherStretch), facts, settings);
  return onlySpacedOut(wide, decoded) ? wide : decoded;
}

namespace {

std::string withSpacesFolded(const std::string& text) {
  std::string folded;
  for (const char c : text) {
    if (c != ' ' || (!folded.empty() && folded.back() != ' ')) folded += c;
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

// A zero and a capital or small O look alike.
bool roundLetter(char c) { return c == '0' || c == 'O' || c == 'o'; }

// Where `words` stands in `text` from `from` on as words of its own,
// between spaces or the text's ends, and where it ends there. A piece of
// one or two characters has no word around to tell its round letters and
// its gap by: the row read whole may read a zero for its O and set a
// space inside it (a monospace field's "0 ?", read in a piece as "O?"). A
// longer one stands as read ("4.0K", not "4.oK"; "Total", not "To tal").
std::optional<std::pair<std::size_t, std::size_t>> wordsFrom(const std::string& text, const std::string& words,
                                                             std::size_t from) {
  const bool withoutWords = words.size() <= 2;
  auto alike = [&](char a, char b) { return a == b || (withoutWords && roundLetter(a) && roundLetter(b)); };
  for (std::size_t at = from; at < text.size(); ++at) {
    if (!alike(text[at], words.front()) || (at > 0 && text[at - 1] != ' ')) continue;
    std::size_t i = 0, end = at;
    for (; i < words.size() && end < text.size(); ++end) {
      if (alike(text[end], words[i])) ++i;
      else if (!withoutWords || text[end] != ' ' || words[i - 1] == ' ') break;
    }
    if (i == words.size() && (end == text.size() || text[end] == ' ')) return std::pair{at, end};
  }
  return std::nullopt;
}

std::size_t withoutSpacesCount(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
}

}  // namespace

std::optional<DecodedText> wholeRowRead(DecodedText whole, std::span<const std::string> pieces,
                                        float minimumConfidence) {
  if (whole.confidence < minimumConfidence) return std::nullopt;
  whole.text = withSpacesFolded(whole.text);
  whole.steps.clear();  // of the text as read
  std::size_t at = 0, read = 0;  // the pieces' characters but spaces
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const auto found = wordsFrom(whole.text, piece, at);
    if (!found) return std::nullopt;
    at = found->second;
    read += withoutSpacesCount(piece);
  }
  if (withoutSpacesCount(whole.text) <= read) return std::nullopt;
  return whole;
}

std::string trimSpaces(const std::string& text) {
  constexpr std::string_view kSpaces[] = {" ", "\u3000"};
  std::string_view rest = text;
  // Stripping one kind of space can uncover the other, so passes repeat until one removes nothing.
  for (bool trimming = true; trimming;) {
    trimming = false;
    for (const std::string_view space : kSpaces) {
      while (rest.starts_with(space)) rest.remove_prefix(space.size()), trimming = true;
      while (rest.ends_with(space)) rest.remove_suffix(space.size()), trimming = true;
    }
  }
  return std::string(rest);
}

}  // namespace lexiren::engine
