#include "recognition/stages/line_reader.h"

#include <emmintrin.h>

#include <algorithm>

namespace lexiren::engine {

namespace {

// The first class of the row with the greatest probability. A row holds
// every class (6,625), so the greatest value is found four at a time, then
// its first place: in SSE2, which every x86-64 processor has (the scalar
// scan took 2% of a receipt's time).
int mostProbable(const float* row, int classes) {
  __m128 greatest = _mm_set1_ps(row[0]);
  int k = 0;
  for (; k + 4 <= classes; k += 4) greatest = _mm_max_ps(greatest, _mm_loadu_ps(row + k));
  float lanes[4];
  _mm_storeu_ps(lanes, greatest);
  float top = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; k < classes; ++k) top = std::max(top, row[k]);
  const __m128 wanted = _mm_set1_ps(top);
  for (k = 0; k + 4 <= classes; k += 4) {
    const int found = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(row + k), wanted));
    if (found) return k + __builtin_ctz(static_cast<unsigned>(found));
  }
  for (; k < classes; ++k)
    if (row[k] == top) return k;
  return 0;  // only where the row holds no number
}

}  // namespace

DecodedText decodeCtc(const cv::Mat& probabilities, const std::vector<std::string>& characters) {
  CV_Assert(probabilities.type() == CV_32FC1 && probabilities.dims == 2);
  DecodedText decoded;
  double sum = 0;
  int kept = 0;
  int previous = 0;
  for (int step = 0; step < probabilities.rows; ++step) {
    const float* row = probabilities.ptr<float>(step);
    const int best = mostProbable(row, probabilities.cols);
    if (best != 0 && best != previous && static_cast<std::size_t>(best) <= characters.size()) {
      const std::string& character = characters[static_cast<std::size_t>(best) - 1];
      decoded.text += character;
      for (char byte : character) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) decoded.steps.push_back(step);
      }
      sum += row[best];
      ++kept;
    }
    previous = best;
  }
  decoded.confidence = kept > 0 ? static_cast<float>(sum / kept) : 0.0f;
  return decoded;
}

}  // namespace lexiren::engine
