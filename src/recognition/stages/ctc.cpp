/*
 * Greedy decoding of the line network's output: the best class of each step is compared with the
 * step before, and the characters kept build up the text, their steps and the mean confidence.
 */
#include "recognition/stages/line_reader.h"

namespace lexiren::engine {

DecodedText decodeCtc(const cv::Mat& probabilities, const std::vector<std::string>& characters) {
  CV_Assert(probabilities.type() == CV_32FC1 && probabilities.dims == 2);
  DecodedText decoded;
  double sum = 0;
  int kept = 0;
  int previous = 0;
  for (int step = 0; step < probabilities.rows; ++step) {
    const float* row = probabilities.ptr<float>(step);
    int best = 0;
    for (int k = 1; k < probabilities.cols; ++k) {
      if (row[k] > row[best]) best = k;
    }
    // A blank resets `previous`, so classes 5, 5, 0, 5 give the character twice, while 5, 5 gives
    // it once.
    if (best != 0 && best != previous && static_cast<std::size_t>(best) <= characters.size()) {
      const std::string& character = characters[static_cast<std::size_t>(best) - 1];
      decoded.text += character;
      for (char byte : character) {
        // UTF-8 continuation bytes are passed over, so `steps` gets one entry per code point, even
        // for a class of several.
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
