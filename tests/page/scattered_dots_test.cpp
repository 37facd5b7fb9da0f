// Stray dots painted over only on an image thick with them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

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

// Counted from a histogram, Otsu's threshold is the one cv::threshold finds
// on the grey image itself: on paper with ink, on noise, on two levels, on
// one level, on a gradient and on images of few pixels.
TEST(ScatteredDots, OtsusThresholdFromAHistogramIsOpenCvsOwn) {
  cv::RNG random(11);
  std::vector<cv::Mat> images;
  for (int k = 0; k < 40; ++k) {
    cv::Mat grey(1 + random.uniform(0, 60), 1 + random.uniform(0, 90), CV_8U);
    switch (k % 5) {
      case 0: random.fill(grey, cv::RNG::UNIFORM, 0, 256); break;
      case 1:
        random.fill(grey, cv::RNG::NORMAL, 200, 20);
        grey(cv::Rect(0, 0, (grey.cols + 1) / 2, (grey.rows + 2) / 3)) -= 150;
        break;
      case 2: grey.setTo(random.uniform(0, 256)); break;
      case 3: grey.setTo(30); grey(cv::Rect(0, 0, grey.cols, (grey.rows + 1) / 2)).setTo(220); break;
      default:
        for (int y = 0; y < grey.rows; ++y)
          for (int x = 0; x < grey.cols; ++x) grey.at<uchar>(y, x) = static_cast<uchar>((x * 7 + y * 3) % 256);
    }
    images.push_back(grey);
  }
  for (std::size_t k = 0; k < images.size(); ++k) {
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < images[k].rows; ++y)
      for (int x = 0; x < images[k].cols; ++x) ++histogram[images[k].at<uchar>(y, x)];
    cv::Mat ignored;
    EXPECT_EQ(engine::otsuThreshold(histogram), cv::threshold(images[k], ignored, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU))
        << "image " << k << " (" << images[k].cols << "x" << images[k].rows << ")";
  }
}

// Colons after the blocks: two one-pixel dots, 9 rows apart, 2 pixels
// right of each block (as pageWithDots lays them out).
void drawColons(cv::Mat& page) {
  for (int y = 40; y + 20 < page.rows; y += 50) {
    for (int x = 30; x + 60 < page.cols; x += 80) {
      page.at<cv::Vec3b>(y + 5, x + 62) = page.at<cv::Vec3b>(y + 14, x + 62) = cv::Vec3b(0, 0, 0);
    }
  }
}

// The whole image at once, as a reference: its ink, its components, and
// the dots painted with the median of their neighbourhood, but for a
// colon's two (one over the other, each with other ink just left of it)
// on an image not too thick with dots.
cv::Mat naivelyCleaned(const cv::Mat& bgr, const engine::ScatteredDots& settings, int& dots) {
  cv::Mat gray, ink, labels, stats, centroids, around, cleaned = bgr.clone();
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  const int components = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<bool> dot(static_cast<std::size_t>(components), false);
  dots = 0;
  for (int c = 1; c < components; ++c)
    if (stats.at<int>(c, cv::CC_STAT_AREA) <= settings.largestDot) dot[static_cast<std::size_t>(c)] = true, ++dots;
  auto besideInk = [&](int c) {
    const int y = static_cast<int>(std::lround(centroids.at<double>(c, 1))), left = stats.at<int>(c, cv::CC_STAT_LEFT);
    for (int row = std::max(y - 1, 0); row <= std::min(y + 1, bgr.rows - 1); ++row)
      for (int x = std::max(left - 5, 0); x < left; ++x)
        if (labels.at<int>(row, x) > 0 && !dot[static_cast<std::size_t>(labels.at<int>(row, x))]) return true;
    return false;
  };
  std::vector<bool> kept(dot.size(), false);
  if (static_cast<double>(dots) / static_cast<double>(bgr.total()) <= settings.keepsColons) {
    for (int c = 1; c < components; ++c) {
      for (int d = 1; d < components; ++d) {
        const double dx = centroids.at<double>(d, 0) - centroids.at<double>(c, 0);
        const double dy = centroids.at<double>(d, 1) - centroids.at<double>(c, 1);
        if (c != d && dot[static_cast<std::size_t>(c)] && dot[static_cast<std::size_t>(d)] && std::abs(dx) <= 1.5 &&
            std::abs(dy) >= 2 && std::abs(dy) <= 12 && besideInk(c) && besideInk(d)) {
          kept[static_cast<std::size_t>(c)] = true;
        }
      }
    }
  }
  cv::medianBlur(bgr, around, 5);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const auto c = static_cast<std::size_t>(labels.at<int>(y, x));
      if (dot[c] && !kept[c]) cleaned.at<cv::Vec3b>(y, x) = around.at<cv::Vec3b>(y, x);
    }
  return cleaned;
}

// A colon's dots after a letter outlast the dust around them, where the
// image holds few enough dots that dust seldom stands so; the same dots
// alone, or far from any letter, are dust.
TEST(ScatteredDots, AColonsDotsAfterALetterAreKept) {
  for (const int every : {100, 30}) {
    cv::Mat page = pageWithDots({1200, 900}, every);
    drawColons(page);
    page.at<cv::Vec3b>(45, 30 + 80 + 62) = cv::Vec3b(255, 255, 255);  // one colon's lower dot gone
    page.at<cv::Vec3b>(300, 20) = page.at<cv::Vec3b>(309, 20) = cv::Vec3b(0, 0, 0);  // a pair left of the blocks
    page(cv::Rect(0, 290, 19, 30)).setTo(cv::Scalar::all(255));
    const engine::CleanedImage clean = engine::withoutScatteredDots(page, {});
    ASSERT_TRUE(clean.painted) << every;
    const bool kept = every == 100;
    EXPECT_EQ(clean.image.at<cv::Vec3b>(45, 92) == cv::Vec3b(0, 0, 0), kept) << "a colon, 1 dot in " << every;
    EXPECT_EQ(clean.image.at<cv::Vec3b>(554, 252) == cv::Vec3b(0, 0, 0), kept) << "a colon, 1 dot in " << every;
    EXPECT_NE(clean.image.at<cv::Vec3b>(54, 172), cv::Vec3b(0, 0, 0)) << "a colon's one dot, 1 in " << every;
    EXPECT_NE(clean.image.at<cv::Vec3b>(300, 20), cv::Vec3b(0, 0, 0)) << "a pair with no letter, 1 in " << every;
  }
}

// Worked band by band, the count of dots and the painted image are those of
// the whole image at once, whatever the bands' height: dots, runs of 5 ink
// pixels (no dots) and blocks cross every band's edge.
TEST(ScatteredDots, BandsGiveTheWholeImagesDotsAndPaint) {
 for (const int every : {40, 100}) {
  // At 1 dot in 100 pixels, colons are kept, their two dots in two bands.
  cv::Mat page = pageWithDots({301, 203}, every);
  drawColons(page);
  for (int y = 3; y + 5 <= page.rows; y += 11) page(cv::Rect(7 + y % 13, y, 1, 5)).setTo(cv::Scalar::all(0));
  int expectedDots = 0;
  const cv::Mat expected = naivelyCleaned(page, {}, expectedDots);
  const cv::Mat original = page.clone();
  ASSERT_GT(expectedDots, 400);
  ASSERT_EQ(expected.at<cv::Vec3b>(45, 92) == cv::Vec3b(0, 0, 0), every == 100) << "a colon kept, 1 dot in " << every;
  cv::Mat greyPaper = page.clone();
  cv::RNG random(5);
  for (auto p = greyPaper.begin<cv::Vec3b>(); p != greyPaper.end<cv::Vec3b>(); ++p) {
    if ((*p)[0] == 255) *p = cv::Vec3b::all(static_cast<uchar>(random.uniform(150, 256)));
  }
  for (const int bandRows : {1, 2, 7, 64, 1000}) {
    engine::ScatteredDots settings;
    settings.bandRows = bandRows;
    EXPECT_DOUBLE_EQ(engine::dotShare(page, settings), static_cast<double>(expectedDots) / page.total())
        << bandRows << " rows a band";
    const engine::CleanedImage clean = engine::withoutScatteredDots(page, settings);
    ASSERT_TRUE(clean.painted) << bandRows;
    EXPECT_EQ(cv::norm(clean.image, expected, cv::NORM_INF), 0) << bandRows << " rows a band";
    EXPECT_EQ(cv::norm(page, original, cv::NORM_INF), 0) << "a page its caller keeps is left as it was";
    // Given up by the caller, the page's own pixels are painted, to the
    // same; on grey paper, where every dot's colour is its neighbours'
    // median, which a band painted before must not have changed.
    const engine::CleanedImage onCopy = engine::withoutScatteredDots(greyPaper, settings);
    ASSERT_TRUE(onCopy.painted) << bandRows;
    cv::Mat own = greyPaper.clone();
    const uchar* pixels = own.data;
    const engine::CleanedImage inPlace = engine::withoutScatteredDots(std::move(own), settings);
    EXPECT_EQ(inPlace.image.data, pixels) << bandRows;
    EXPECT_EQ(cv::norm(inPlace.image, onCopy.image, cv::NORM_INF), 0) << bandRows << " rows a band, in place";
  }
 }
}

}  // namespace
}  // namespace lexiren
