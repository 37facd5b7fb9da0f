#include "recognition/page/letter_case.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "recognition/page/geometry.h"
#include "recognition/page/ink.h"

namespace lexiren::engine {

namespace {

bool among(char c, std::string_view letters) { return letters.find(c) != std::string_view::npos; }
// Of the letters whose small and capital forms differ in size alone, the
// round ones: a serif face's small v, w, x and z reach above the x-height
// ("work" stood 1.21 times as high as its "o", and read "Work").
bool sizeAlone(char c) { return among(c, "cos"); }
// Small letters whose top is the x-height, and those that reach about a
// capital's height; the rest (i, j, t) neither.
bool small(char c) { return among(c, "acemnorsuvwxzgpqy"); }
bool tall(char c) { return among(c, "bdfhkl"); }

// The bounds of the ink's pieces, left to right: those clear of the crop's
// edges (a field's frame, a neighbour's stroke), and no dot or speck (less
// than a third of the tallest piece's height).
std::vector<cv::Rect> piecesOfInk(const cv::Mat& ink) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> pieces;
  for (int k = 1; k < count; ++k) {
    const cv::Rect r(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                     stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
    if (r.x > 0 && r.y > 0 && r.x + r.width < ink.cols && r.y + r.height < ink.rows) pieces.push_back(r);
  }
  int tallest = 0;
  for (const cv::Rect& r : pieces) tallest = std::max(tallest, r.height);
  std::erase_if(pieces, [&](const cv::Rect& r) { return 3 * r.height < tallest; });
  std::sort(pieces.begin(), pieces.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  return pieces;
}

}  // namespace

std::string withCapitalsByTheirInk(const std::string& text, const cv::Mat& crop, const LetterCase& settings) {
  const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  if (first == std::string::npos || last == first || !sizeAlone(text[first])) return text;
  const std::string_view rest(text.data() + first + 1, last - first);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return text;
  const std::vector<cv::Rect> pieces = piecesOfInk(inkOf(crop));
  if (pieces.size() < 2) return text;
  // Heights from the first letter's foot, which stands on the line: a
  // letter's own foot may hang below it.
  const int foot = pieces[0].y + pieces[0].height;
  auto height = [&](const cv::Rect& r) { return float(foot - r.y); };
  std::vector<float> smalls, talls;
  if (pieces.size() == rest.size() + 1) {
    // A piece a letter: each measured as the letter it is.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (small(rest[i])) smalls.push_back(height(pieces[i + 1]));
      else if (tall(rest[i])) talls.push_back(height(pieces[i + 1]));
    }
  } else {
    // Letters run together: the lowest piece is as high as a small letter
    // at most, the highest as a tall one at least.
    std::vector<float> others;
    for (std::size_t i = 1; i < pieces.size(); ++i) others.push_back(height(pieces[i]));
    if (std::any_of(rest.begin(), rest.end(), small)) smalls.push_back(*std::min_element(others.begin(), others.end()));
    else if (std::any_of(rest.begin(), rest.end(), tall)) talls.push_back(*std::max_element(others.begin(), others.end()));
  }
  const float own = height(pieces[0]);
  const bool capital = !smalls.empty() ? own > settings.aboveSmall * median(smalls)
                                        : !talls.empty() && own >= settings.nearTall * median(talls);
  if (!capital) return text;
  std::string capitals = text;
  capitals[first] = static_cast<char>(text[first] - 'a' + 'A');
  return capitals;
}

}  // namespace lexiren::engine
