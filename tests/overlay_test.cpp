/*
 * Checks that the overlay code derives its output path from the image's, draws each usable quad as
 * a red outline on a copy of the image, and refuses bad input without leaving output. The small
 * builders assemble JSON documents as text, and a generated PNG with known pixels gives the
 * picture to compare against. Each drawing test works in its own temporary directory: it writes
 * the source, calls drawDebugImage, then looks at the printed message, the file written beside the
 * source, or the error thrown.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "overlay/overlay.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::TempDir;

// OpenCV stores pixels as blue, green, red, so the last channel is the red one.
const cv::Vec3b kRed(0, 0, 255);

std::string corner(double x, double y) { return R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}"; }

// Corners are fractions of the image's size with y growing downwards: on the 100 by 50 source,
// (0.1, 0.2) is column 10, row 10.
std::string quad(double x0, double y0, double x1, double y1) {
  return R"({"topLeft": )" + corner(x0, y0) + R"(, "topRight": )" + corner(x1, y0) + R"(, "bottomRight": )" +
         corner(x1, y1) + R"(, "bottomLeft": )" + corner(x0, y1) + "}";
}

std::string documentWith(const std::vector<std::string>& observations) {
  std::string list;
  for (const auto& o : observations) list += (list.empty() ? "" : ", ") + o;
  return R"({"info": {}, "observations": [)" + list + R"(], "texts": ""})";
}

// A grey gradient, so that any pixel the overlay changes by mistake shows.
cv::Mat writeSource(const std::string& path) {
  // PNG is lossless, so the returned matrix equals the file pixel for pixel. The largest values,
  // 99 for a column and 98 for twice a row, fit a byte without wrapping.
  cv::Mat source(50, 100, CV_8UC3);
  for (int r = 0; r < source.rows; ++r)
    for (int c = 0; c < source.cols; ++c) source.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c), uchar(r * 2), 128);
  cv::imwrite(path, source);
  return source;
}

TEST(OverlayPath, DropsTheLastExtensionOnly) {
  // A dot in a directory name is no extension: "dir.x/page" keeps its whole path.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "photo_boxes.png"}, {"scan", "scan_boxes.png"},           {"a.b.c.jpg", "a.b.c_boxes.png"},
      {"dir.x/page", "dir.x/page_boxes.png"}, {"x.png", "x_boxes.png"}, {"/abs/p.webp", "/abs/p_boxes.png"}};
  for (const auto& [image, overlay] : cases) EXPECT_EQ(overlayPath(image), overlay);
}

TEST(Overlay, OutlinesUsableQuadsInRedAndLeavesOtherPixels) {
  TempDir dir;
  const std::string image = (dir / "page.png").string();
  cv::Mat source = writeSource(image);
  std::ostringstream out;
  // The second and third observations have a malformed quad and none at all; they must be skipped
  // without stopping the fourth from being drawn.
  drawDebugImage(image,
                 documentWith({R"({"quad": )" + quad(0.1, 0.2, 0.5, 0.6) + "}",
                               R"({"quad": {"topLeft": "x"}})", R"({"text": "no quad"})",
                               R"({"quad": )" + quad(0, 0, 1, 1) + "}"}),
                 out);
  EXPECT_EQ(out.str(), "Debug image saved to: " + (dir / "page_boxes.png").string() + "\n");
  cv::Mat overlay = cv::imread((dir / "page_boxes.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(overlay.size(), source.size());
  ASSERT_EQ(overlay.type(), CV_8UC3);
  // The first outline: columns 10..50, rows 10..30.
  for (int c = 10; c <= 50; ++c) EXPECT_EQ(overlay.at<cv::Vec3b>(10, c), kRed) << c;
  for (int r = 10; r <= 30; ++r) EXPECT_EQ(overlay.at<cv::Vec3b>(r, 50), kRed) << r;
  // The border outline stays inside the picture.
  EXPECT_EQ(overlay.at<cv::Vec3b>(0, 70), kRed);
  // A fraction of 1 gives row 50 and column 100, one past the end, so the outline has to be pulled
  // back to row 49 and column 99.
  EXPECT_EQ(overlay.at<cv::Vec3b>(49, 70), kRed);
  EXPECT_EQ(overlay.at<cv::Vec3b>(25, 0), kRed);
  EXPECT_EQ(overlay.at<cv::Vec3b>(25, 99), kRed);
  // Everywhere else the source is untouched.
  int changed = 0;
  // The outermost ring belongs to the border outline and is left out. Inside it, a line thicker
  // than one pixel or with softened edges would count as a change.
  for (int r = 1; r < 49; ++r)
    for (int c = 1; c < 99; ++c) {
      const bool onFirst = ((r == 10 || r == 30) && c >= 10 && c <= 50) || ((c == 10 || c == 50) && r >= 10 && r <= 30);
      if (!onFirst && overlay.at<cv::Vec3b>(r, c) != source.at<cv::Vec3b>(r, c)) ++changed;
    }
  EXPECT_EQ(changed, 0);
}

TEST(Overlay, EmptyObservationsGiveAPlainCopy) {
  TempDir dir;
  const std::string image = (dir / "plain.png").string();
  cv::Mat source = writeSource(image);
  std::ostringstream out;
  drawDebugImage(image, documentWith({}), out);
  cv::Mat overlay = cv::imread((dir / "plain_boxes.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(cv::norm(overlay, source, cv::NORM_INF), 0);
}

TEST(Overlay, BadDocumentsAndImagesWriteAndPrintNothing) {
  TempDir dir;
  const std::string image = (dir / "p.png").string();
  writeSource(image);
  // The last case is wrong in both image and document, and expects the image's error: the image
  // must be loaded before the document is parsed.
  struct Case {
    std::string image, document, report;
  } cases[] = {
      {image, R"([1, 2])", "jsonParsingFailed"},
      {image, R"({"texts": ""})", "jsonParsingFailed"},
      {image, R"({"observations": {}})", "jsonParsingFailed"},
      {image, R"({"observations": [{}, 3]})", "jsonParsingFailed"},
      {image, "{\"observations\": [], \"texts\": \"\xff\"}", "jsonParsingFailed"},
      {image, "not json", "parse error"},
      {(dir / "missing.png").string(), "not json", "imageLoadFailed(path: \"" + (dir / "missing.png").string() + "\")"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    try {
      drawDebugImage(c.image, c.document, out);
      ADD_FAILURE() << c.document;
    } catch (const OCRError& error) {
      EXPECT_EQ(error.describe(), c.report) << c.document;
    } catch (const std::exception& error) {
      // Only a part is looked for, since a library's message carries more detail around it.
      EXPECT_NE(std::string(error.what()).find(c.report), std::string::npos) << error.what();
    }
    EXPECT_EQ(out.str(), "");
    // The directory is shared by the cases, so an overlay left by one would also fail those after
    // it.
    EXPECT_EQ(testing::listFiles(dir.path()), std::vector<std::string>{"p.png"});
  }
}

}  // namespace
}  // namespace lexiren
