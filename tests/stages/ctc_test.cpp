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

}  // namespace
}  // namespace lexiren
