// The recognition result document and the image loader.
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
  explicit ScriptedRecognizer(std::optional<std::vector<TextRegion>> regions) : regions_(std::move(regions)) {}
  std::optional<std::vector<TextRegion>> recognize(const cv::Mat&) override { return regions_; }

 private:
  std::optional<std::vector<TextRegion>> regions_;
};

TextRegion region(std::optional<std::string> text, float confidence, NormalizedPoint tl, NormalizedPoint tr,
                  NormalizedPoint br, NormalizedPoint bl) {
  return {std::move(text), confidence, tl, tr, br, bl};
}

std::string writeWhiteImage(const TempDir& dir, const std::string& name) {
  const auto path = dir / name;
  cv::imwrite(path.string(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 255, 255)));
  return path.string();
}

TEST(Document, SkipsRegionsWithoutCandidateTurnsYOverAndClamps) {
  TempDir dir;
  const std::string image = writeWhiteImage(dir, "a.png");
  ScriptedRecognizer recognizer({{
      region("first", 0.9f, {-0.02, 1.04}, {1.03, 1.0}, {0.25, 0.75}, {0.5, -0.05}),
      region(std::nullopt, 0.4f, {0, 0}, {0, 0}, {0, 0}, {0, 0}),
      region("第二 \"two\"", 0.5f, {0, 1}, {1, 1}, {1, 0}, {0, 0}),
  }});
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
  EXPECT_EQ(empty["observations"], nlohmann::json::array());
  EXPECT_EQ(empty["texts"], "");
  EXPECT_EQ(empty["info"].size(), 4u);

  ScriptedRecognizer one({{region("only", 0.7f, {0, 1}, {1, 1}, {1, 0}, {0, 0})}});
  EXPECT_EQ(nlohmann::json::parse(extractText(one, image))["texts"], "only");

  ScriptedRecognizer nothing(std::nullopt);
  try {
    extractText(nothing, image);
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
  EXPECT_TRUE(host::isValidUtf8(text));
  EXPECT_EQ(nlohmann::json::parse(text)["info"]["filename"], "bad\xEF\xBF\xBD.png");
}

TEST(ImageLoader, EveryPixelFormatComesOutAsEightBitColour) {
  TempDir dir;
  cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(100));
  cv::Mat deep(20, 30, CV_16UC3, cv::Scalar(65535, 0, 257 * 10));
  cv::Mat transparent(20, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));  // black, fully transparent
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
  EXPECT_EQ(alpha.at<cv::Vec3b>(5, 25), cv::Vec3b(255, 255, 255));
}

TEST(ImageLoader, UnreadableUnknownAndBrokenFiles) {
  TempDir dir;
  testing::writeBytes(dir / "text.png", "this is not an image");
  cv::Mat page(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<uchar> png;
  cv::imencode(".png", page, png);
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
      ADD_FAILURE() << c.path << " loaded";
    } catch (const OCRError& error) {
      EXPECT_EQ(error.describe(), c.report + "(path: \"" + c.path + "\")");
    }
  }
}

class RealEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { recognizer_ = new PaddleRecognizer(LEXIREN_MODELS_DIR); }
  static void TearDownTestSuite() { delete recognizer_; }
  static PaddleRecognizer* recognizer_;
};
PaddleRecognizer* RealEngine::recognizer_ = nullptr;

// The page of three lines, upright, turned a little and as a noisy JPEG.
TEST_F(RealEngine, ReadsThePageInOrderWithEnclosingQuads) {
  TempDir dir;
  struct Variant {
    std::string name;
    testing::Rendering rendering;
  } variants[] = {
      {"page.png", {.lines = testing::kPageLines}},
      {"left.png", {.lines = testing::kPageLines, .rotation = -5}},
      {"right.png", {.lines = testing::kPageLines, .rotation = 5}},
      {"noisy.jpg", {.lines = testing::kPageLines, .noise = true}},
  };
  for (const auto& variant : variants) {
    const auto image = dir / variant.name;
    testing::renderText(image, variant.rendering);
    auto document = nlohmann::json::parse(extractText(*recognizer_, image.string()));
    EXPECT_EQ(document["texts"], "今天天气很好我们去公园\n繁體中文測試資料\nHello World 2026") << variant.name;
    if (variant.rendering.rotation != 0) continue;
    // Each quad encloses the ink of its line (rows 70 apart, baselines at
    // 70, 140, 210), give or take 4 pixels: the detector hugs the strokes.
    ASSERT_EQ(document["observations"].size(), 3u);
    cv::Mat ink = cv::imread(image.string(), cv::IMREAD_GRAYSCALE) < 100;
    const double width = ink.cols, height = ink.rows;
    for (int line = 0; line < 3; ++line) {
      cv::Rect band(0, 70 * line + 25, ink.cols, 70);
      std::vector<cv::Point> points;
      cv::findNonZero(ink(band), points);
      cv::Rect inkBox = cv::boundingRect(points) + band.tl();
      const auto& quad = document["observations"][line]["quad"];
      const std::string where = variant.name + " line " + std::to_string(line);
      EXPECT_LE(quad["topLeft"]["x"].get<double>() * width, inkBox.x + 4) << where;
      EXPECT_LE(quad["topLeft"]["y"].get<double>() * height, inkBox.y + 4) << where;
      EXPECT_GE(quad["bottomRight"]["x"].get<double>() * width, inkBox.br().x - 4) << where;
      EXPECT_GE(quad["bottomRight"]["y"].get<double>() * height, inkBox.br().y - 4) << where;
      EXPECT_LT(quad["topLeft"]["y"].get<double>(), quad["bottomLeft"]["y"].get<double>()) << where;
    }
  }
}

// Lines shared out among reader threads, and the detector and classifier on
// two threads, come back exactly as one thread reads them: the same regions,
// texts, confidences and quads, in order.
TEST_F(RealEngine, OneAndTwoReaderThreadsGiveIdenticalDocuments) {
  TempDir dir;
  const auto image = dir / "lines.png";
  std::vector<std::string> lines = testing::kPageLines;
  lines.insert(lines.end(), {"第二页的文字", "Two threads, one result", "閱讀順序不變", "0123456789"});
  testing::renderText(image, {.lines = lines, .pointSize = 28, .width = 700, .lineHeight = 56});
  PaddleRecognizer oneThread(LEXIREN_MODELS_DIR, {.readerThreads = 1}), twoThreads(LEXIREN_MODELS_DIR, {.readerThreads = 2});
  const std::string expected = extractText(oneThread, image.string());
  EXPECT_EQ(nlohmann::json::parse(expected)["observations"].size(), lines.size());
  for (int round = 0; round < 2; ++round) EXPECT_EQ(extractText(twoThreads, image.string()), expected);
}

// Scanned upside down: read the right way up, in the page's order; the
// corners keep naming the text's own corners, so its top lies lower in the
// image than its bottom.
TEST_F(RealEngine, UpsideDownPageReadsTheRightWayUp) {
  TempDir dir;
  const auto image = dir / "turned.png";
  testing::renderText(image, {.lines = testing::kPageLines, .rotation = 180});
  auto document = nlohmann::json::parse(extractText(*recognizer_, image.string()));
  EXPECT_EQ(document["texts"], "今天天气很好我们去公园\n繁體中文測試資料\nHello World 2026");
  for (const auto& observation : document["observations"]) {
    const auto& quad = observation["quad"];
    EXPECT_GT(quad["topLeft"]["y"].get<double>(), quad["bottomLeft"]["y"].get<double>());
    EXPECT_GT(quad["topLeft"]["x"].get<double>(), quad["topRight"]["x"].get<double>());
  }
}

TEST_F(RealEngine, DarkTextOnTransparencyIsRead) {
  TempDir dir;
  const auto opaque = dir / "opaque.png";
  testing::renderText(opaque, {.lines = {"透明背景"}, .pointSize = 40, .width = 260, .lineHeight = 70});
  cv::Mat grey = cv::imread(opaque.string(), cv::IMREAD_GRAYSCALE);
  // Black text whose ink is only in the alpha channel.
  cv::Mat alpha = 255 - grey;
  cv::Mat planes[] = {cv::Mat::zeros(grey.size(), CV_8U), cv::Mat::zeros(grey.size(), CV_8U),
                      cv::Mat::zeros(grey.size(), CV_8U), alpha};
  cv::Mat bgra;
  cv::merge(planes, 4, bgra);
  cv::imwrite((dir / "clear.png").string(), bgra);
  auto document = nlohmann::json::parse(extractText(*recognizer_, (dir / "clear.png").string()));
  EXPECT_EQ(document["texts"], "透明背景");
}

TEST_F(RealEngine, BlankImageHasAnEmptyDocument) {
  TempDir dir;
  const std::string image = writeWhiteImage(dir, "blank.png");
  auto document = nlohmann::json::parse(extractText(*recognizer_, image));
  EXPECT_EQ(document["observations"], nlohmann::json::array());
  EXPECT_EQ(document["texts"], "");
}

}  // namespace
}  // namespace lexiren
