// The line reader's output decoded into text.
#include <gtest/gtest.h>

#include "recognition/stages/line_reader.h"

namespace lexiren {
using namespace engine;
namespace {

TEST(CtcDecoding, CollapsesRepeatsDropsBlanksAndAveragesKeptProbabilities) {
  const std::vector<std::string> characters = {"a", "b", " "};
  // Steps: a a blank a b b blank space  ->  "aab "
  const int classes[] = {1, 1, 0, 1, 2, 2, 0, 3};
  const float probs[] = {0.9f, 0.5f, 0.8f, 0.7f, 0.6f, 0.9f, 0.99f, 0.8f};
  cv::Mat matrix = cv::Mat::zeros(8, 4, CV_32F);
  for (int step = 0; step < 8; ++step) {
    matrix.at<float>(step, classes[step]) = probs[step];
    matrix.at<float>(step, (classes[step] + 1) % 4) = (1 - probs[step]) / 2;
  }
  DecodedText decoded = decodeCtc(matrix, characters);
  EXPECT_EQ(decoded.text, "aab ");
  EXPECT_FLOAT_EQ(decoded.confidence, (0.9f + 0.7f + 0.6f + 0.8f) / 4);

  DecodedText blank = decodeCtc(cv::Mat(3, 4, CV_32F, cv::Scalar(0)), characters);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.confidence, 0.0f);
}

// Each step's class is the first one of its greatest probability, also
// among many classes, in ties and past the last whole group of four.
TEST(CtcDecoding, EachStepTakesTheFirstClassOfItsGreatestProbability) {
  const std::vector<std::string> characters = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  const struct {
    std::vector<std::pair<int, float>> probabilities;  // the rest 0.01
    const char* read;                                   // its character, or "" for a blank
  } steps[] = {
      {{{9, 0.6f}}, "i"},                                // in the tail
      {{{2, 0.4f}, {6, 0.4f}}, "b"},                     // a tie: the first
      {{{0, 0.5f}, {3, 0.3f}}, ""},                      // the blank
      {{{10, 0.45f}, {5, 0.45f}}, "e"},                  // a tie with the tail
      {{}, ""},                                          // all alike: the blank
      {{{1, 0.2f}, {4, 0.7f}, {8, 0.69f}}, "d"},
  };
  cv::Mat matrix(static_cast<int>(std::size(steps)), 11, CV_32F, cv::Scalar(0.01));
  std::string expected;
  for (int step = 0; step < matrix.rows; ++step) {
    for (auto [k, p] : steps[step].probabilities) matrix.at<float>(step, k) = p;
    expected += steps[step].read;
  }
  EXPECT_EQ(decodeCtc(matrix, characters).text, expected);
}

}  // namespace
}  // namespace lexiren
