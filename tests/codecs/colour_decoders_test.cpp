// PNG and JPEG decoded directly give OpenCV's codecs' pixels bit for bit,
// and what they do not decode cleanly is left to the codecs.
#include "recognition/codecs/colour_decoders.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"
#include "support.h"

namespace lexiren::codecs {
namespace {

using testing::encodedImage;

// libpng calls this for each piece it writes; the io pointer is the std::string given to
// png_set_write_fn, so the file grows there in order.
void appendBytes(png_structp png, png_bytep data, png_size_t count) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), count);
}

// An Adam7-interlaced PNG, which OpenCV does not write.
std::string interlacedPng(const cv::Mat& bgr) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a fatal error by jumping back here, so this must stand before the calls that
  // write. The caller then gets an empty string and the test is marked failed, but runs on.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed to write";
    return {};
  }
  png_set_write_fn(png, &bytes, appendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bgr.cols), static_cast<png_uint_32>(bgr.rows), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // OpenCV's rows are blue first, PNG's red first. This only sets a flag, so asking again in
  // png_write_png does not swap the channels back.
  png_set_bgr(png);
  std::vector<png_bytep> rows;
  // Pointers into the image, not copies, taken row by row so that padding between rows does no
  // harm. Adam7 goes over the picture in seven passes, so libpng needs all rows at hand until
  // png_write_png returns.
  for (int y = 0; y < bgr.rows; ++y) rows.push_back(const_cast<png_bytep>(bgr.ptr<png_byte>(y)));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_BGR, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// A JPEG of the image's colours at the chroma sampling given (horizontal
// and vertical factors of the first component), or in CMYK, which OpenCV
// does not write.
std::string jpegSampled(const cv::Mat& bgr, int horizontal, int vertical, bool cmyk = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Set before jpeg_create_compress, which can already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and grows it as needed; out and size are final only after
  // jpeg_finish_compress, and the buffer is this function's to free.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(bgr.cols);
  info.image_height = static_cast<JDIMENSION>(bgr.rows);
  info.input_components = cmyk ? 4 : 3;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // The defaults follow from in_color_space and overwrite the sampling factors, so this comes
  // after the one and before the others. The other components stay at 1x1: factors 2, 1 halve the
  // chroma across (4:2:2), and 1, 2 halve it down (4:4:0).
  jpeg_set_defaults(&info);
  info.comp_info[0].h_samp_factor = horizontal;
  info.comp_info[0].v_samp_factor = vertical;
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(bgr.cols) * 4);
  while (info.next_scanline < info.image_height) {
    const auto* pixels = bgr.ptr<cv::Vec3b>(static_cast<int>(info.next_scanline));
    JSAMPROW rows[] = {cmyk ? row.data() : const_cast<JSAMPLE*>(&pixels[0][0])};
    // Cyan, magenta and yellow are the complements of red, green and blue, with no black: the
    // paper colour (235, 242, 250) in BGR becomes 5, 13, 20, 0.
    for (int x = 0; cmyk && x < bgr.cols; ++x)
      for (int c = 0; c < 4; ++c) row[static_cast<std::size_t>(x) * 4 + c] = c < 3 ? 255 - pixels[x][2 - c] : 0;
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// The reference result: three channels even for a grey file, not turned by any EXIF orientation,
// and empty when the codecs cannot read the bytes.
cv::Mat byCodecs(const std::string& bytes) {
  return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
                      cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Size and type are compared first because OpenCV throws when it compares matrices that differ in
// them; reshape(1) is there because countNonZero takes a single channel only.
bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// A page of small print, noise and colour: every sample value and edge
// the decoders' filters and upsampling meet.
cv::Mat samplePage(int width, int height) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(235, 242, 250));
  for (int y = 14; y < height; y += 17)
    cv::putText(page, "Total 48.20 EUR  Rechnung 7/12", {5, y}, cv::FONT_HERSHEY_PLAIN, 0.9, {40, 20, 160}, 1);
  cv::Mat noise(page.size(), CV_8UC3);
  // The upper bound is exclusive, so 0 to 23 is taken off each sample. The subtraction saturates:
  // the ink's green of 20 less 23 gives 0, not 253. Noise differs from call to call, so a test
  // must derive all its files from one page.
  cv::randu(noise, 0, 24);
  return page - noise;
}

TEST(ColourDecoders, GiveTheCodecsPixelsBitForBit) {
  const cv::Mat page = samplePage(301, 187);  // odd sizes: partial blocks, chroma and filter edges
  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  const std::pair<const char*, std::string> images[] = {
      {"RGB PNG", encodedImage(".png", page)},
      {"RGB PNG, no filters' compression", encodedImage(".png", page, {cv::IMWRITE_PNG_COMPRESSION, 0})},
      {"grey PNG", encodedImage(".png", grey)},
      {"1-bit PNG", encodedImage(".png", grey, {cv::IMWRITE_PNG_BILEVEL, 1})},
      {"interlaced PNG", interlacedPng(page)},
      {"JPEG", encodedImage(".jpg", page)},
      {"JPEG at quality 30", encodedImage(".jpg", page, {cv::IMWRITE_JPEG_QUALITY, 30})},
      {"grey JPEG", encodedImage(".jpg", grey)},
      {"progressive JPEG", encodedImage(".jpg", page, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"optimized JPEG with restarts", encodedImage(".jpg", page, {cv::IMWRITE_JPEG_OPTIMIZE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
      {"4:4:4 JPEG", jpegSampled(page, 1, 1)},
      {"4:2:2 JPEG", jpegSampled(page, 2, 1)},
      {"4:4:0 JPEG", jpegSampled(page, 1, 2)},
  };
  for (const auto& [name, bytes] : images) {
    // An empty result means the decoder declined the file, so that is ruled out before pixels are
    // compared. Since sameBits also checks the type, grey files must come out in three channels
    // too.
    const cv::Mat direct = isPng(bytes) ? decodePngInColour(bytes, kMaxImagePixels) : decodeJpegInColour(bytes, kMaxImagePixels);
    ASSERT_FALSE(direct.empty()) << name;
    EXPECT_TRUE(sameBits(direct, byCodecs(bytes))) << name;
  }
}

TEST(ColourDecoders, LeaveWhatTheyDoNotDecodeCleanlyToTheCodecs) {
  const cv::Mat page = samplePage(120, 80);
  const std::string jpeg = encodedImage(".jpg", page), png = encodedImage(".png", page);
  std::string badChecksum = png;
  // The data starts 4 bytes after the chunk's name, so this flips bits in its ninth byte; the
  // length stays right and only the stored CRC disagrees.
  badChecksum[badChecksum.find("IDAT") + 12] ^= 0x55;  // a byte of the image data
  std::string extraBytes = jpeg;
  // libjpeg skips such bytes and carries on, so the decoder has to count a mere warning as a
  // reason to decline.
  extraBytes.insert(extraBytes.find("\xFF\xDB"), "junk");  // between two markers: a warning
  cv::Mat bgra;
  cv::cvtColor(page, bgra, cv::COLOR_BGR2BGRA);
  const std::pair<const char*, std::string> refused[] = {
      {"JPEG cut short", jpeg.substr(0, jpeg.size() / 2)},
      {"JPEG with bytes between its markers", extraBytes},
      {"CMYK JPEG", jpegSampled(page, 2, 2, true)},
      {"PNG cut short", png.substr(0, png.size() / 2)},
      {"PNG whose data fails its checksum", badChecksum},
      {"PNG with alpha", encodedImage(".png", bgra)},
      {"16-bit PNG", encodedImage(".png", cv::Mat(8, 8, CV_16UC3, cv::Scalar(1000, 2000, 3000)))},
      {"not an image", "\x89PNG\r\n\x1a\nhello"},
  };
  for (const auto& [name, bytes] : refused) {
    // Declining is an empty image, not an exception: a throw here would fail the test.
    const cv::Mat direct = isPng(bytes) ? decodePngInColour(bytes, kMaxImagePixels) : decodeJpegInColour(bytes, kMaxImagePixels);
    EXPECT_TRUE(direct.empty()) << name;
  }
  // The page has 9600 pixels: a limit of 9599 declines it, while 9600 still lets the JPEG through,
  // so the limit is inclusive.
  EXPECT_TRUE(decodePngInColour(png, 120 * 80 - 1).empty()) << "over the pixel limit";
  EXPECT_TRUE(decodeJpegInColour(jpeg, 120 * 80 - 1).empty()) << "over the pixel limit";
  EXPECT_FALSE(decodeJpegInColour(jpeg, 120 * 80).empty()) << "at the pixel limit";
}

// What they leave, the codecs decide as before: a cut JPEG still reads as
// the codecs read it, and a broken PNG still fails.
TEST(ColourDecoders, WhatTheyLeaveLoadsAsTheCodecsLoadIt) {
  testing::TempDir dir;
  const cv::Mat page = samplePage(120, 80);
  const std::string jpeg = encodedImage(".jpg", page), png = encodedImage(".png", page);
  // Two thirds keeps the headers and part of the scan, enough for the codecs to return a picture.
  const std::string cut = jpeg.substr(0, jpeg.size() * 2 / 3);
  host::writeFileAtomically((dir / "cut.jpg").string(), cut);
  const cv::Mat expected = byCodecs(cut);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(sameBits(loadImage((dir / "cut.jpg").string()), expected));
  host::writeFileAtomically((dir / "cut.png").string(), png.substr(0, png.size() / 2));
  // The codecs give an empty image for the cut PNG, which loadImage must turn into an OCRError
  // rather than return.
  EXPECT_TRUE(byCodecs(png.substr(0, png.size() / 2)).empty());
  EXPECT_THROW(loadImage((dir / "cut.png").string()), OCRError);
}

}  // namespace
}  // namespace lexiren::codecs
