#include "recognition/text/letters_and_digits.h"

#include <algorithm>
#include <vector>

#include "host/host.h"
#include "recognition/text/cjk.h"

namespace lexiren::engine {

namespace {

bool isCapital(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool isSmall(char32_t c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isWordCharacter(char32_t c) { return isCapital(c) || isSmall(c) || isDigit(c); }

// Small letters drawn as their capitals, only smaller.
bool looksLikeItsCapital(char32_t c) { return std::u32string_view(U"ocsuvwxz").find(c) != std::u32string_view::npos; }

bool isWordOfCapitals(const std::u32string& word) {
  return word.size() >= 2 && std::all_of(word.begin(), word.end(), isCapital);
}

// A word of capitals and such small letters, two capitals at least, beside
// a word of capitals: "THE couRT". Alone, such a word may be a name
// ("sRGB", "cURL").
void capitalsBesideAWordOfCapitals(std::u32string& word, bool besideCapitals) {
  if (!besideCapitals) return;
  int capitals = 0;
  for (char32_t c : word) {
    if (isCapital(c)) ++capitals;
    else if (!looksLikeItsCapital(c)) return;
  }
  if (capitals < 2) return;
  for (char32_t& c : word)
    if (isSmall(c)) c = c - U'a' + U'A';
}

// A 0 or a small letter of its capital's shape, standing between two
// capitals in a word of capitals: the word's own case shows it.
void capitalsInAWordOfCapitals(std::u32string& word) {
  std::vector<std::size_t> odd;
  int capitals = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (isCapital(word[i])) ++capitals;
    else if (word[i] == U'0' || looksLikeItsCapital(word[i])) odd.push_back(i);
    else return;  // another digit or small letter: a code or a word of mixed case
  }
  if (capitals < 3 || odd.size() != 1) return;
  const std::size_t at = odd.front();
  if (at == 0 || at + 1 == word.size() || !isCapital(word[at - 1]) || !isCapital(word[at + 1])) return;
  word[at] = word[at] == U'0' ? U'O' : word[at] - U'a' + U'A';
}

// A 1 or a 0 opening a run of small letters: "1rwxrwxrwx" is an l,
// "0livia" an O; "1st", "1min" and "0days" may be a number and its unit,
// so short runs stay (an O opens only names and sentences: five letters).
void letterOpeningAWordOfSmallLetters(std::u32string& word) {
  const std::size_t shortest = word[0] == U'1' ? 5 : 6;
  if (word.size() < shortest || (word[0] != U'1' && word[0] != U'0')) return;
  if (std::all_of(word.begin() + 1, word.end(), isSmall)) word[0] = word[0] == U'1' ? U'l' : U'O';
}

}  // namespace

std::string lettersAndDigitsByTheirWord(const std::string& line) {
  const std::u32string characters = host::codePoints(line);
  if (std::any_of(characters.begin(), characters.end(), isCjk)) return line;
  struct Word {
    std::size_t start;
    std::u32string read;
  };
  std::vector<Word> words;
  for (std::size_t start = 0; start < characters.size();) {
    if (!isWordCharacter(characters[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < characters.size() && isWordCharacter(characters[end])) ++end;
    words.push_back({start, characters.substr(start, end - start)});
    start = end;
  }
  std::vector<std::string> written;  // only ASCII changes, one character for one
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::u32string word = words[w].read;
    const bool besideCapitals = (w > 0 && isWordOfCapitals(words[w - 1].read)) ||
                                (w + 1 < words.size() && isWordOfCapitals(words[w + 1].read));
    capitalsInAWordOfCapitals(word);
    capitalsBesideAWordOfCapitals(word, besideCapitals);
    letterOpeningAWordOfSmallLetters(word);
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == words[w].read[i]) continue;
      if (written.empty()) written = host::utf8Characters(line);
      written[words[w].start + i] = std::string(1, static_cast<char>(word[i]));
    }
  }
  // A theta beside a digit, on a line with no other Greek: the reader's
  // zero ("Jun 2θ 2025").
  auto isGreek = [](char32_t c) { return c >= 0x370 && c <= 0x3FF; };
  auto isTheta = [](char32_t c) { return c == U'\u03B8' || c == U'\u0398'; };
  const bool otherGreek = std::any_of(characters.begin(), characters.end(),
                                      [&](char32_t c) { return isGreek(c) && !isTheta(c); });
  for (std::size_t i = 0; i < characters.size() && !otherGreek; ++i) {
    if (!isTheta(characters[i])) continue;
    if ((i > 0 && isDigit(characters[i - 1])) || (i + 1 < characters.size() && isDigit(characters[i + 1]))) {
      if (written.empty()) written = host::utf8Characters(line);
      written[i] = std::string(1, '0');
    }
  }
  if (written.empty()) return line;
  std::string result;
  for (const std::string& character : written) result += character;
  return result;
}

}  // namespace lexiren::engine
