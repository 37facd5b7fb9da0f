// The recognition result document and the image loader.
#include <fstream>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/document.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::TempDir;

// Stands in for the engine only for what it cannot be made to produce:
// regions without a candidate, corners outside 0..1, no result list.
class ScriptedRecognizer : public TextRecognizer {
 public:
  // An empty list and std::nullopt are different answers here: the first means the page held no
  // regions, the second that no result came back at all.
  explicit ScriptedRecognizer(std::optional<std::vector<TextRegion>> regions) : regions_(std::move(regions)) {}
  // Ignores the image and returns a copy of the list, so one recognizer can serve several calls
  // with the same answer.
  std::optional<std::vector<TextRegion>> recognize(cv::Mat) override { return regions_; }

 private:
  std::optional<std::vector<TextRegion>> regions_;
};

// Corners go in as the recognizer gives them, with y growing upwards: the top edge of an upright
// full-page region is at y = 1, which the document writes as 0.
TextRegion region(std::optional<std::string> text, float confidence, NormalizedPoint tl, NormalizedPoint tr,
                  NormalizedPoint br, NormalizedPoint bl) {
  return {std::move(text), confidence, tl, tr, br, bl};
}

std::string writeWhiteImage(const TempDir& dir, const std::string& name) {
  const auto path = dir / name;
  // cv::Mat takes rows before columns, so this image is 40 wide and 30 high, the size the expected
  // documents state.
  cv::imwrite(path.string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 255, 255)));
  return path.string();
}

TEST(Document, SkipsRegionsWithoutCandidateTurnsYOverAndClamps) {
  TempDir dir;
  const std::string image = writeWhiteImage(dir, "a.png");
  // In the first region y = 1.04 turns into 1 - 1.04 = -0.04 and is clamped to 0, while y = -0.05
  // turns into 1.05 and is clamped to 1; 0.75 becomes 0.25. The region without text must be
  // missing from both "observations" and "texts".
  ScriptedRecognizer recognizer({{
      region("first", 0.9f, {-0.02, 1.04}, {1.03, 1.0}, {0.25, 0.75}, {0.5, -0.05}),
      region(std::nullopt, 0.4f, {0, 0}, {0, 0}, {0, 0}, {0, 0}),
      region("第二 \"two\"", 0.5f, {0, 1}, {1, 1}, {1, 0}, {0, 0}),
  }});
  // Compared as a whole string, so key order, indentation and number format are fixed too: a float
  // 0.9 must be written as 0.9, not as the longer decimal its widening to double would give, and
  // Chinese text stays unescaped.
  const std::string expected = R"({
  "info": {
    "filename": "a.png",
    "filepath": ")" + image + R"(",
    "width": 40,
    "height": 30
  },
  "observations": [
    {
      "text": "first",
      "confidence": 0.9,
      "quad": {
        "topLeft": {
          "x": 0,
          "y": 0
        },
        "topRight": {
          "x": 1,
          "y": 0
        },
        "bottomRight": {
          "x": 0.25,
          "y": 0.25
        },
        "bottomLeft": {
          "x": 0.5,
          "y": 1
        }
      }
    },
    {
      "text": "第二 \"two\"",
      "confidence": 0.5,
      "quad": {
        "topLeft": {
          "x": 0,
          "y": 0
        },
        "topRight": {
          "x": 1,
          "y": 0
        },
        "bottomRight": {
          "x": 1,
          "y": 1
        },
        "bottomLeft": {
          "x": 0,
          "y": 1
        }
      }
    }
  ],
  "texts": "first\n第二 \"two\""
})";
  EXPECT_EQ(extractText(recognizer, image), expected);
}

TEST(Document, EmptyAndSingleRegionListsAndNoList) {
  TempDir dir;
  const std::string image = writeWhiteImage(dir, "b.png");
  ScriptedRecognizer none(std::vector<TextRegion>{});
  auto empty = nlohmann::json::parse(extractText(none, image));
  // An empty list still yields a document, whose "observations" is an empty array rather than
  // null.
  EXPECT_EQ(empty["observations"], nlohmann::json::array());
  EXPECT_EQ(empty["texts"], "");
  EXPECT_EQ(empty["info"].size(), 4u);

  ScriptedRecognizer one({{region("only", 0.7f, {0, 1}, {1, 1}, {1, 0}, {0, 0})}});
  EXPECT_EQ(nlohmann::json::parse(extractText(one, image))["texts"], "only");

  ScriptedRecognizer nothing(std::nullopt);
  try {
    extractText(nothing, image);
    // Reached only if extractText returns normally for a missing list, which has to be an error
    // rather than an empty document.
    FAIL();
  } catch (const OCRError& error) {
    EXPECT_EQ(error.describe(), "noTextFound");
  }
}

TEST(Document, FilepathJoinsRelativePathsAndKeepsAbsoluteOnes) {
  const std::vector<TextRegion> none;
  auto info = [&](const std::string& path) {
    return nlohmann::json::parse(buildDocument(path, "/home/u", 1, 1, none))["info"];
  };
  EXPECT_EQ(info("imgs/a.png")["filepath"], "/home/u/imgs/a.png");
  EXPECT_EQ(info("imgs/a.png")["filename"], "a.png");
  EXPECT_EQ(info("/data/a.png")["filepath"], "/data/a.png");
  // The document stays valid UTF-8 whatever bytes the name has.
  const std::string text = buildDocument("bad\xff.png", "/home/u", 1, 1, none);
  // The byte 0xFF occurs nowhere in valid UTF-8. It is replaced by U+FFFD, the three bytes EF BF
  // BD, so that JSON parsers accept the document.
  EXPECT_TRUE(host::isValidUtf8(text));
  EXPECT_EQ(nlohmann::json::parse(text)["info"]["filename"], "bad\xEF\xBF\xBD.png");
}

TEST(ImageLoader, EveryPixelFormatComesOutAsEightBitColour) {
  TempDir dir;
  cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(100));
  // Sixteen bits scale to eight by a factor of 257: 65535 becomes 255 and 257 * 10 becomes 10,
  // which the pixel check below expects.
  cv::Mat deep(20, 30, CV_16UC3, cv::Scalar(65535, 0, 257 * 10));
  cv::Mat transparent(20, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));  // black, fully transparent
  // Only the left ten columns are opaque. Black is stored everywhere, so the alpha channel alone
  // tells the two halves apart.
  transparent(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar(0, 0, 0, 255));
  cv::imwrite((dir / "grey.png").string(), grey);
  cv::imwrite((dir / "deep.png").string(), deep);
  cv::imwrite((dir / "deep.tiff").string(), deep);
  cv::imwrite((dir / "alpha.png").string(), transparent);
  cv::imwrite((dir / "photo.webp").string(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(0, 128, 255)));
  cv::imwrite((dir / "photo.bmp").string(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(0, 128, 255)));
  for (const char* name : {"grey.png", "deep.png", "deep.tiff", "alpha.png", "photo.webp", "photo.bmp"}) {
    cv::Mat image = loadImage((dir / name).string());
    EXPECT_EQ(image.type(), CV_8UC3) << name;
    EXPECT_EQ(image.size(), cv::Size(30, 20)) << name;
  }
  EXPECT_EQ(loadImage((dir / "grey.png").string()).at<cv::Vec3b>(5, 5), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(loadImage((dir / "deep.png").string()).at<cv::Vec3b>(5, 5), cv::Vec3b(255, 0, 10));
  cv::Mat alpha = loadImage((dir / "alpha.png").string());
  EXPECT_EQ(alpha.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
  // Column 25 is in the transparent part and must show white paper; dropping the alpha channel
  // would leave it black.
  EXPECT_EQ(alpha.at<cv::Vec3b>(5, 25), cv::Vec3b(255, 255, 255));
}

// A 1-bit scan is decoded straight into colour: its black and white must
// come out as they are, pixel for pixel.
TEST(ImageLoader, BilevelPngComesOutBlackAndWhite) {
  TempDir dir;
  // A width of 21 leaves the last byte of each packed row partly filled, and black pixels three
  // apart, shifted by row, fall on different bits from byte to byte.
  cv::Mat bits(9, 21, CV_8UC1, cv::Scalar(255));
  for (int row = 0; row < bits.rows; ++row)
    for (int col = row % 3; col < bits.cols; col += 3) bits.at<uchar>(row, col) = 0;
  cv::imwrite((dir / "bits.png").string(), bits, {cv::IMWRITE_PNG_BILEVEL, 1});
  std::ifstream file(dir / "bits.png", std::ios::binary);
  std::string header(26, '\0');
  file.read(header.data(), 26);
  // Bit depth and colour type are bytes 24 and 25, after the 8-byte signature, the chunk's length
  // and type, and the two 4-byte dimensions. Without this check an 8-bit file would pass and leave
  // the 1-bit path untested.
  ASSERT_EQ(header.substr(24, 2), std::string("\x01\x00", 2));  // IHDR: 1-bit grey
  cv::Mat expected;
  cv::cvtColor(bits, expected, cv::COLOR_GRAY2BGR);
  const cv::Mat image = loadImage((dir / "bits.png").string());
  ASSERT_EQ(image.type(), CV_8UC3);
  // Type and size must match first, because cv::norm throws on matrices that differ in either.
  ASSERT_EQ(image.size(), bits.size());
  EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
}

TEST(ImageLoader, UnreadableUnknownAndBrokenFiles) {
  TempDir dir;
  testing::writeBytes(dir / "text.png", "this is not an image");
  cv::Mat page(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<uchar> png;
  cv::imencode(".png", page, png);
  // Sixty bytes keep the signature and the whole IHDR chunk, 33 bytes together, but not the
  // complete file. It is therefore recognised as a PNG and fails later, with a different error
  // from a file that is no image.
  testing::writeBytes(dir / "cut.png", std::string(png.begin(), png.begin() + 60));
  std::filesystem::create_directory(dir / "folder.png");
  struct Case {
    std::string path;
    std::string report;
  } cases[] = {
      {(dir / "missing.png").string(), "imageLoadFailed"},
      {(dir / "folder.png").string(), "imageLoadFailed"},
      {(dir / "text.png").string(), "imageLoadFailed"},
      {"", "imageLoadFailed"},
      {(dir / "cut.png").string(), "imageConversionFailed"},
  };
  for (const auto& c : cases) {
    try {
      loadImage(c.path);
      // Unlike FAIL, this lets the loop go on to the remaining paths.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const OCRError& error) {
      EXPECT_EQ(error.describe(), c.report + "(path: \"" + c.path + "\")");
    }
  }
}

}  // namespace
}  // namespace lexiren
