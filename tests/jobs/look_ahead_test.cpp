// A batch decodes the next image while this one is read.
#include <gtest/gtest.h>

#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include "jobs/jobs.h"
#include "recognition/ocr_error.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::TempDir;

// Records what it is given, each image by its width, and which images it
// was told of before they came.
class RecordingRecognizer : public TextRecognizer {
 public:
  std::optional<std::vector<TextRegion>> recognize(cv::Mat image) override {
    const std::lock_guard lock(mutex_);
    const bool foreseen = std::any_of(foreseen_.begin(), foreseen_.end(), [&](const cv::Mat& f) { return f.data == image.data; });
    events.push_back((foreseen ? "foreseen " : "") + std::to_string(image.cols));
    return std::vector<TextRegion>{};
  }
  void foresee(const cv::Mat& image) override {
    const std::lock_guard lock(mutex_);
    foreseen_.push_back(image);
  }
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
  std::vector<cv::Mat> foreseen_;
};

void writeImage(const TempDir& dir, const std::string& name, int width, int height = 20) {
  cv::imwrite((dir / name).string(), cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255)));
}

// Each image after the first reaches the recogniser as the very pixels it
// was told of ahead, in the batch's order. One that cannot be decoded ends
// the batch at its turn, with its own error, as if decoded then: the
// documents before it are written, none after it. After an image too large
// to hold two of, the next is not decoded ahead.
TEST(LookAhead, TheNextImageIsForeseenAndAFailureWaitsForItsTurn) {
  TempDir dir, out;
  writeImage(dir, "a.png", 11);
  writeImage(dir, "b.png", 12);
  writeImage(dir, "c.png", 4000, 3001);  // 12,004,000 pixels
  writeImage(dir, "d.png", 14);
  testing::writeBytes(dir / "e.png", "not an image");
  writeImage(dir, "f.png", 16);
  RecordingRecognizer recognizer;
  std::ostringstream printed;
  JobContext context{recognizer, printed};
  try {
    processBatchImages(context, dir.path().string(), out.path().string());
    ADD_FAILURE() << "the batch went past the broken image";
  } catch (const OCRError& error) {
    EXPECT_EQ(error.describe(), "imageLoadFailed(path: \"" + (dir / "e.png").string() + "\")");
  }
  EXPECT_EQ(recognizer.events, (std::vector<std::string>{"11", "foreseen 12", "foreseen 4000", "14"}));
  for (const char* name : {"a.png.json", "b.png.json", "c.png.json", "d.png.json"})
    EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(out / "f.png.json"));
}

}  // namespace
}  // namespace lexiren
