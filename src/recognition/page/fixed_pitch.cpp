#include "recognition/page/fixed_pitch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "recognition/text/cjk.h"

namespace lexiren::engine {

namespace {

// A character as read, without the spaces, and where.
struct Glyph {
  std::string text;
  int step;
  int spacesBefore = 0;  // as read
};

struct Fit {
  double origin = 0, pitch = 0, drift = 0;  // drift: root mean square, in steps
  std::vector<long> places;                 // each glyph's place, in pitches
};

// Each glyph's place from the gaps before it, whole pitches apart, and the
// pitch and origin that put them best (least squares).
Fit fitPitch(const std::vector<Glyph>& glyphs, double pitch) {
  Fit fit;
  fit.places.push_back(0);
  for (std::size_t i = 1; i < glyphs.size(); ++i) {
    const double gap = glyphs[i].step - glyphs[i - 1].step;
    fit.places.push_back(fit.places.back() + std::max(1L, std::lround(gap / pitch)));
  }
  const double n = static_cast<double>(glyphs.size());
  double sk = 0, ss = 0, skk = 0, sks = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const double k = static_cast<double>(fit.places[i]), s = glyphs[i].step;
    sk += k, ss += s, skk += k * k, sks += k * s;
  }
  const double denominator = n * skk - sk * sk;
  if (denominator <= 0) return fit;
  fit.pitch = (n * sks - sk * ss) / denominator;
  fit.origin = (ss - fit.pitch * sk) / n;
  double squares = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const double off = glyphs[i].step - (fit.origin + fit.pitch * static_cast<double>(fit.places[i]));
    squares += off * off;
  }
  fit.drift = std::sqrt(squares / n);
  return fit;
}

}  // namespace

std::string withFixedPitchSpaces(const DecodedText& decoded, const FixedPitch& settings) {
  const std::vector<std::string> characters = host::utf8Characters(decoded.text);
  if (characters.size() != decoded.steps.size() || holdsCjk(decoded.text)) return decoded.text;
  // The glyphs, one for each step: the code points of one of the network's
  // characters share their step.
  std::vector<Glyph> glyphs;
  int spaces = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] == " ") {
      ++spaces;
    } else if (!glyphs.empty() && glyphs.back().step == decoded.steps[i] && spaces == 0) {
      glyphs.back().text += characters[i];
    } else {
      glyphs.push_back({characters[i], decoded.steps[i], spaces});
      spaces = 0;
    }
  }
  if (static_cast<int>(glyphs.size()) < settings.fewestCharacters) return decoded.text;
  std::vector<int> gaps;
  for (std::size_t i = 1; i < glyphs.size(); ++i) gaps.push_back(glyphs[i].step - glyphs[i - 1].step);
  // The first pitch: the mean of the gaps of about one (the median, as
  // most gaps are between letters of a word): the steps are whole, and a
  // pitch of 2.5 steps gives gaps of 2 and 3.
  std::vector<int> sorted = gaps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0;
  int single = 0;
  for (int gap : gaps) {
    if (gap <= 1.5 * median) sum += gap, ++single;
  }
  Fit fit{0, single > 0 ? sum / single : 0, 0, {}};
  // Twice: the places from that pitch, then from the pitch they give.
  for (int round = 0; round < 2 && fit.pitch >= settings.finestPitch; ++round) fit = fitPitch(glyphs, fit.pitch);
  if (fit.pitch < settings.finestPitch || fit.drift > settings.greatestDrift * fit.pitch) return decoded.text;
  // Spaces are a minority of the gaps even in code; a pitch that makes
  // most gaps wider than one splits words.
  long wide = 0;
  for (std::size_t i = 1; i < fit.places.size(); ++i) wide += fit.places[i] - fit.places[i - 1] > 1;
  if (static_cast<double>(wide) > settings.mostSpaces * static_cast<double>(gaps.size())) return decoded.text;
  // Spaces only added: one the network read stays.
  std::string text = glyphs.front().text;
  for (std::size_t i = 1; i < glyphs.size(); ++i) {
    const long pitched = fit.places[i] - fit.places[i - 1] - 1;
    text.append(static_cast<std::size_t>(std::max<long>(pitched, glyphs[i].spacesBefore)), ' ');
    text += glyphs[i].text;
  }
  return text;
}

}  // namespace lexiren::engine
