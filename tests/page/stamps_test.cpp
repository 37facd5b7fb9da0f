// Coloured stamps across a page's print, faded; coloured print left alone.
#include <gtest/gtest.h>

#include <functional>

#include <opencv2/imgproc.hpp>

#include "recognition/page/stamps.h"

namespace lexiren {
namespace {

// OpenCV orders channels blue, green, red, so kRed's 210 is its red and kBlue's 200 its blue. Both
// have one channel near the paper's 250, while kBlack has none above 20: that gap is what tells
// coloured ink from print.
const cv::Scalar kPaper = cv::Scalar::all(250), kBlack = cv::Scalar::all(20), kRed = cv::Scalar(50, 50, 210),
                 kBlue = cv::Scalar(200, 60, 40);

// A form: lines of black words, 14 px high, every 40 px.
cv::Mat formOf(cv::Size size, const cv::Scalar& paper, const cv::Scalar& ink) {
  cv::Mat page(size, CV_8UC3, paper);
  // Words are outlines 2 px thick, not filled bars. On 600x400 this gives rows at y = 30, 70 ...
  // 350 and eight words a row; the strict bounds keep every word off the page's edge.
  for (int y = 30; y + 14 < size.height; y += 40)
    for (int x = 20; x + 50 < size.width; x += 70) cv::rectangle(page, cv::Rect(x, y, 50, 14), ink, 2);
  return page;
}

// A stamp's frame and letters: strokes 4 px wide in `colour`.
void stamp(cv::Mat& page, const cv::Rect& at, const cv::Scalar& colour) {
  // The 4 px stroke is centred on the rectangle's border, so ink also lands just outside `at`.
  cv::rectangle(page, at, colour, 4);
  for (int x = at.x + 15; x + 20 < at.x + at.width; x += 30) {
    cv::line(page, {x, at.y + 12}, {x, at.y + at.height - 12}, colour, 4);
    cv::line(page, {x, at.y + 12}, {x + 16, at.y + at.height - 12}, colour, 4);
  }
}

TEST(Stamps, AStampIsFoundWhereItLiesAcrossPrintAlone) {
  const cv::Size size(600, 400);
  const cv::Rect where(100, 80, 260, 110);
  const struct {
    const char* what;
    // Built only when the loop calls it; the lambdas hold `size` and `where` by reference, and
    // both outlive the loop.
    std::function<cv::Mat()> page;
    bool stamped;
  } cases[] = {
      {"a red stamp across a form's fields",
       [&] {
         cv::Mat page = formOf(size, kPaper, kBlack);
         stamp(page, where, kRed);
         return page;
       },
       true},
      {"a blue one", [&] {
         cv::Mat page = formOf(size, kPaper, kBlack);
         stamp(page, where, kBlue);
         return page;
       },
       true},
      {"a stamp whose letters stand well inside its frame",
       [&] {
         cv::Mat page = formOf(size, kPaper, kBlack);
         cv::rectangle(page, where, kRed, 4);
         // Five separate diagonals, 30 px in from the frame and touching neither it nor each
         // other, must still come back as one rectangle.
         for (int x = where.x + 30; x + 40 < where.x + where.width; x += 40)
           cv::line(page, {x, where.y + 30}, {x + 20, where.y + where.height - 30}, kRed, 5);
         return page;
       },
       true},
      {"a stamp on blank paper, across no print",
       [&] {
         // The first case's stamp with only the print taken away, so the print alone turns the
         // answer.
         cv::Mat page(size, CV_8UC3, kPaper);
         stamp(page, where, kRed);
         return page;
       },
       false},
      {"blue words (links) beside black ones",
       [&] {
         cv::Mat page = formOf(size, kPaper, kBlack);
         for (int y = 50; y < 330; y += 40) cv::rectangle(page, cv::Rect(380, y, 150, 12), kBlue, 2);
         for (int y = 50; y < 330; y += 40) cv::rectangle(page, cv::Rect(360, y - 4, 185, 30), kPaper, cv::FILLED);
         // Drawn after the paper patches, which would cover them. At y = 50 to 61 the words stand
         // between black rows at 30 and 70, so no blue touches black.
         for (int y = 50; y < 330; y += 40) cv::rectangle(page, cv::Rect(380, y, 150, 12), kBlue, 2);
         return page;
       },
       false},
      {"a highlighted row, a fill of colour behind black words",
       [&] {
         cv::Mat page(size, CV_8UC3, kPaper);
         // Colour meets black print here too, but as a solid band 60 px high instead of thin
         // strokes.
         cv::rectangle(page, cv::Rect(0, 100, 600, 60), kBlue, cv::FILLED);
         for (int x = 20; x + 50 < 600; x += 70) cv::rectangle(page, cv::Rect(x, 120, 50, 14), kBlack, 2);
         return page;
       },
       false},
      {"coloured words on a dark screen", [&] {
         cv::Mat page = formOf(size, cv::Scalar::all(25), cv::Scalar::all(200));
         stamp(page, where, kBlue);
         return page;
       },
       false},
      {"a red tick across one word",
       [&] {
         cv::Mat page = formOf(size, kPaper, kBlack);
         cv::line(page, {25, 25}, {60, 50}, kRed, 4);
         return page;
       },
       false},
  };
  for (const auto& c : cases) {
    const std::vector<cv::Rect> found = engine::stampsAcrossPrint(c.page(), {});
    // An assertion that stops the test, since found[0] below would read an empty vector.
    ASSERT_EQ(found.size(), c.stamped ? 1u : 0u) << c.what;
    if (c.stamped) {
      EXPECT_EQ(found[0] & where, where) << c.what << ": the stamp lies within what was found";
    }
  }
}

// A large scan is looked at for stamps smaller, and they are found in its
// own pixels.
TEST(Stamps, AStampOnALargeScanIsFoundInItsPixels) {
  cv::Mat page = formOf({3000, 2000}, kPaper, kBlack);
  cv::Mat big;
  // Nearest-neighbour scaling makes no blended colours at the edges of words.
  cv::resize(page, big, {6000, 4000}, 0, 0, cv::INTER_NEAREST);
  const cv::Rect where(1000, 800, 2600, 1100);
  cv::rectangle(big, where, kRed, 40);
  for (int x = where.x + 150; x + 200 < where.x + where.width; x += 300)
    cv::line(big, {x, where.y + 120}, {x + 160, where.y + where.height - 120}, kRed, 40);
  const std::vector<cv::Rect> found = engine::stampsAcrossPrint(big, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0] & where, where);
  // The limit is 3,146,000 square pixels. The frame's stroke reaches about 20 px past `where`,
  // making 2640 x 1140 = 3,009,600, which fits; some 38 px on every side would not.
  EXPECT_LT(found[0].area(), 1.1 * where.area());
}

// Within a stamp's rectangle each pixel takes its brightest channel, grey;
// outside it nothing changes. The caller's own pixels change only when it
// gave up its reference. The stamp's ink alone is black on white.
TEST(Stamps, AStampFadesToTheBrightestOfEachPixelsChannels) {
  cv::Mat page = formOf({300, 200}, kPaper, kBlack);
  stamp(page, {40, 40, 200, 100}, kRed);
  const cv::Rect where(40, 40, 201, 101);
  // A clone, because a plain cv::Mat copy shares pixels and would change along with the page.
  const cv::Mat original = page.clone();
  const cv::Mat faded = engine::withStampsFaded(page, {where});
  EXPECT_EQ(cv::norm(page, original, cv::NORM_L1), 0) << "the caller still holds its pixels";
  EXPECT_EQ(faded.at<cv::Vec3b>(40, 100), cv::Vec3b(210, 210, 210)) << "the stamp's red";
  EXPECT_EQ(faded.at<cv::Vec3b>(10, 10), original.at<cv::Vec3b>(10, 10)) << "outside it";
  cv::Mat outside = faded.clone();
  // With the original put back inside the rectangle, any difference left lies outside it.
  original(where).copyTo(outside(where));
  EXPECT_EQ(cv::norm(outside, original, cv::NORM_L1), 0);
  const std::vector<engine::StampInk> inks = engine::inkOfStamps(original, {where}, {});
  ASSERT_EQ(inks.size(), 1u);
  EXPECT_EQ(inks[0].at, where);
  // Ink coordinates start at the rectangle's corner: row 0, column 60 is the page's row 40, column
  // 100, on the frame's top edge.
  EXPECT_EQ(inks[0].ink.at<cv::Vec3b>(0, 60), cv::Vec3b(0, 0, 0)) << "the stamp's ink, black";
  // Makes sure no letter of the stamp covers this pixel of a word, or the next check would test
  // red ink.
  ASSERT_EQ(original.at<cv::Vec3b>(70, 100), cv::Vec3b(20, 20, 20));
  EXPECT_EQ(inks[0].ink.at<cv::Vec3b>(30, 60), cv::Vec3b(255, 255, 255)) << "a black word's, white";
  // Read before the move, after which `page` no longer holds the pixels.
  uchar* pixels = page.data;
  const cv::Mat inPlace = engine::withStampsFaded(std::move(page), {where});
  EXPECT_EQ(inPlace.data, pixels);
  EXPECT_EQ(cv::norm(inPlace, faded, cv::NORM_L1), 0);
}

}  // namespace
}  // namespace lexiren
