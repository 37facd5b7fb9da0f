// Files that declare more pixels than their bytes can hold are told from
// their headers; real images, however well they compress, are not.
#include "recognition/codecs/declared_size.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support.h"

namespace lexiren::codecs {
namespace {

using testing::encodedImage;

TEST(DeclaredSize, RealImagesHoldWhatTheyDeclare) {
  const cv::Mat white(2000, 3000, CV_8UC1, cv::Scalar(255));
  cv::Mat page(2000, 3000, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(page, "Invoice 48213", {100, 500}, cv::FONT_HERSHEY_SIMPLEX, 8, {0, 0, 0}, 12);
  const std::string photo = encodedImage(".jpg", page, {cv::IMWRITE_JPEG_QUALITY, 95});
  const std::pair<const char*, std::string> images[] = {
      // a blank page compresses as far as each format goes
      {"white PNG", encodedImage(".png", white, {cv::IMWRITE_PNG_COMPRESSION, 9})},
      {"white 1-bit PNG", encodedImage(".png", white, {cv::IMWRITE_PNG_BILEVEL, 1, cv::IMWRITE_PNG_COMPRESSION, 9})},
      {"white progressive JPEG", encodedImage(".jpg", white, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 10})},
      {"white colour JPEG", encodedImage(".jpg", page(cv::Rect(0, 0, 200, 2000)).clone(), {cv::IMWRITE_JPEG_QUALITY, 10})},
      {"page JPEG", photo},
      {"page JPEG cut in half", photo.substr(0, photo.size() / 2)},
      {"BMP", encodedImage(".bmp", page)},
      {"no image", "hello"},
  };
  for (const auto& [name, bytes] : images) EXPECT_TRUE(holdsWhatItDeclares(bytes)) << name;
}

TEST(DeclaredSize, FilesDeclaringPixelsTheyCannotHoldAreTold) {
  const cv::Mat small(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  const std::string progressive = encodedImage(".jpg", small, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  const std::string baseline = encodedImage(".jpg", small);
  // Every scan again, until there are more than any encoder writes.
  const std::size_t scans = progressive.find("\xFF\xDA");
  std::string manyScans = progressive.substr(0, scans);
  while (manyScans.size() < progressive.size() * 60) manyScans += progressive.substr(scans, progressive.size() - scans - 2);
  manyScans += "\xFF\xD9";
  std::string png = encodedImage(".png", small);
  png.replace(16, 8, std::string("\0\0\x4E\x20\0\0\x4E\x20", 8));  // 20000 x 20000
  // A GIF screen of 20000 x 20000 holding one 1 x 1 frame.
  const std::string gif = std::string("GIF89a\x20\x4E\x20\x4E\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 35);
  // A run-length coded BMP of 20000 x 20000: its header and "end of bitmap".
  std::string bmp = encodedImage(".bmp", cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)));
  bmp.replace(18, 8, std::string("\x20\x4E\0\0\x20\x4E\0\0", 8));
  bmp.replace(30, 4, std::string("\1\0\0\0", 4));
  const std::pair<const char*, std::string> crafted[] = {
      {"progressive JPEG of 20000 x 20000 in 300 bytes", testing::jpegDeclaring(progressive, 20000, 20000, 300)},
      {"baseline JPEG of 20000 x 20000 in 700 bytes", testing::jpegDeclaring(baseline, 20000, 20000, 700)},
      {"JPEG of many scans", manyScans},
      {"PNG of 20000 x 20000", png},
      {"GIF", gif},
      {"BMP", bmp},
  };
  for (const auto& [name, bytes] : crafted) EXPECT_FALSE(holdsWhatItDeclares(bytes)) << name;
}

}  // namespace
}  // namespace lexiren::codecs
