// Stray dots painted over only on an image thick with them.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "recognition/page/scattered_dots.h"

namespace lexiren {
namespace {

// A page of blocks for words, with one paper pixel in `every` a black dot.
cv::Mat pageWithDots(cv::Size size, int every) {
  cv::Mat page(size, CV_8UC3, cv::Scalar::all(255));
  for (int y = 40; y + 20 < size.height; y += 50) {
    for (int x = 30; x + 60 < size.width; x += 80) cv::rectangle(page, cv::Rect(x, y, 60, 20), cv::Scalar::all(0), cv::FILLED);
  }
  cv::RNG random(3);
  for (int i = 0; every > 0 && i < static_cast<int>(page.total()) / every; ++i) {
    cv::Vec3b& p = page.at<cv::Vec3b>(random.uniform(0, size.height), random.uniform(0, size.width));
    if (p == cv::Vec3b(255, 255, 255)) p = cv::Vec3b(0, 0, 0);
  }
  return page;
}

TEST(ScatteredDots, OnlyADottedImageIsPaintedOver) {
  const struct {
    const char* what;
    cv::Size size;
    int every;
    bool painted;
  } cases[] = {
      {"a clean page", {1200, 900}, 0, false},
      {"a page with the dots of i, j and full stops", {1200, 900}, 2000, false},
      {"a faxed page", {1200, 900}, 60, true},
      {"a tiny crop, its few dots no noise", {120, 60}, 50, false},
  };
  for (const auto& c : cases) {
    const cv::Mat page = pageWithDots(c.size, c.every);
    const engine::CleanedImage clean = engine::withoutScatteredDots(page, {});
    EXPECT_EQ(clean.painted, c.painted) << c.what;
    const double changed = cv::norm(clean.image, page, cv::NORM_L1);
    if (c.painted) {
      EXPECT_GT(changed, 0) << c.what;
      // The blocks stay.
      EXPECT_EQ(clean.image.at<cv::Vec3b>(50, 60), cv::Vec3b(0, 0, 0)) << c.what;
    } else {
      EXPECT_EQ(changed, 0) << c.what;
    }
  }
}

}  // namespace
}  // namespace lexiren
