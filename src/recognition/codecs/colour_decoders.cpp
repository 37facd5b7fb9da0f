/*
 * Decodes PNG and JPEG bytes held in memory into 8-bit BGR matrices through libpng and libjpeg,
 * and returns an empty matrix for formats it does not take, sizes over the limits, errors and even
 * warnings. Each decoder checks the signature, then passes its state by reference to a read
 * function that holds the setjmp point. Library errors jump back to that point, while warnings set
 * a flag that is tested after the header and at the end. Objects with destructors live in the
 * decoder's frame, which the jump does not skip, so they are released on failure too.
 */
#include "recognition/codecs/colour_decoders.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <csetjmp>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
// clang-format on

namespace lexiren::codecs {

namespace {

// The codecs refuse a side longer than this, whatever the pixel limit.
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 20;

// The sides are checked before the product: at most 2^20 each, they multiply to at most 2^40,
// which cannot overflow 64 bits, and each fits the int that cv::Mat takes.
bool withinLimits(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= maxPixels;
}

// --- PNG ---

struct PngInput {
  std::string_view bytes;
  std::size_t at = 0;
  bool warned = false;
};

// `at` never passes the end, so the subtraction cannot wrap: with 10 bytes and `at` at 8, a
// request for 4 exceeds the 2 left and fails. png_error does not return, so the copy is not
// reached then.
void readPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > input->bytes.size() - input->at) png_error(png, "cut short");
  std::memcpy(out, input->bytes.data() + input->at, count);
  input->at += count;
}

// libpng requires that an error handler never return; this one lands at the setjmp in readPng.
[[noreturn]] void failPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void notePngWarning(png_structp png, png_const_charp) { static_cast<PngInput*>(png_get_error_ptr(png))->warned = true; }

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// The decoding itself, with nothing of its own frame changed after setjmp
// but through references: false on any error or warning.
bool readPng(PngReader& reader, PngInput& input, cv::Mat& image, std::vector<png_bytep>& rows,
             std::uint64_t maxPixels) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_read_fn(reader.png, &input, readPngBytes);
  png_read_info(reader.png, reader.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0;
  png_get_IHDR(reader.png, reader.info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
  const bool grey = colourType == PNG_COLOR_TYPE_GRAY && (depth == 8 || depth == 1);
  const bool rgb = colourType == PNG_COLOR_TYPE_RGB && depth == 8;
  // Palette, alpha, 16-bit, 2-bit and 4-bit grey images, and those with a transparent colour, are
  // left undecoded.
  if (input.warned || (!grey && !rgb) || png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) ||
      !withinLimits(width, height, maxPixels))
    return false;
  // The transformations OpenCV's PNG decoder asks for in colour.
  png_set_strip_alpha(reader.png);
  // Scales as well as unpacks: 1-bit samples 0 and 1 become 0 and 255.
  if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(reader.png);
  if (rgb)
    png_set_bgr(reader.png);
  else
    png_set_gray_to_rgb(reader.png);
  png_set_interlace_handling(reader.png);
  // Applies the transformations to the row layout, so that libpng writes three bytes a pixel, as
  // the CV_8UC3 rows below expect.
  png_read_update_info(reader.png, reader.info);
  image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.ptr<png_byte>(static_cast<int>(y));
  png_read_image(reader.png, rows.data());
  // Reads on to the end chunk, so a file cut short after its pixels still fails.
  png_read_end(reader.png, nullptr);
  return !input.warned;
}

// --- JPEG ---

struct JpegErrors {
  // Stays the first member: the handlers cast libjpeg's pointer to it back to the whole
  // JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool warned = false;
};

[[noreturn]] void failJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

void noteJpegMessage(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;  // a warning, not a trace
}

void printNothing(j_common_ptr) {}

struct JpegReader {
  jpeg_decompress_struct info{};
  bool created = false;
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// libjpeg allocates a table when the stream defines it, so null pointers after the header mean
// none came.
bool hasNoHuffmanTables(const jpeg_decompress_struct& info) {
  return !info.ac_huff_tbl_ptrs[0] && !info.ac_huff_tbl_ptrs[1] && !info.dc_huff_tbl_ptrs[0] && !info.dc_huff_tbl_ptrs[1];
}

bool readJpeg(JpegReader& reader, JpegErrors& errors, std::string_view bytes, cv::Mat& image, std::uint64_t maxPixels) {
  // Fills in the default handlers, so it comes before the three replacements, and all of them
  // before the create call, which can itself report an error.
  reader.info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = failJpeg;
  errors.manager.emit_message = noteJpegMessage;
  errors.manager.output_message = printNothing;
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&reader.info);
  // Set once creation has succeeded, so the destructor leaves a decompressor alone whose creation
  // jumped out.
  reader.created = true;
  jpeg_mem_src(&reader.info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&reader.info, TRUE) != JPEG_HEADER_OK || errors.warned) return false;
  // CMYK, and motion JPEG's frames without tables, OpenCV converts its own way.
  if ((reader.info.num_components != 1 && reader.info.num_components != 3) || hasNoHuffmanTables(reader.info)) return false;
  if (!withinLimits(reader.info.image_width, reader.info.image_height, maxPixels)) return false;
  reader.info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&reader.info);
  // A row of the matrix holds three bytes a pixel; any other component count would not match it.
  if (errors.warned || reader.info.output_components != 3) return false;
  image.create(static_cast<int>(reader.info.output_height), static_cast<int>(reader.info.output_width), CV_8UC3);
  // jpeg_read_scanlines advances output_scanline, which thus serves as both row index and loop
  // counter.
  while (reader.info.output_scanline < reader.info.output_height) {
    JSAMPROW row = image.ptr<JSAMPLE>(static_cast<int>(reader.info.output_scanline));
    if (jpeg_read_scanlines(&reader.info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&reader.info);
  // libjpeg fills in for damaged or missing data with a mere warning, so a picture patched up that
  // way is refused here.
  return !errors.warned;
}

}  // namespace

bool isPng(std::string_view bytes) { return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }

bool isJpeg(std::string_view bytes) { return bytes.starts_with("\xff\xd8\xff"); }

cv::Mat decodePngInColour(std::string_view bytes, std::uint64_t maxPixels) {
  if (!isPng(bytes)) return {};
  // Declared before the reader, and so destroyed after it: libpng keeps a pointer to it for both
  // reading and warnings.
  PngInput input{bytes};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, failPng, notePngWarning);
  if (!reader.png) return {};
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return {};
  cv::Mat image;
  std::vector<png_bytep> rows;
  if (!readPng(reader, input, image, rows, maxPixels)) return {};
  return image;
}

cv::Mat decodeJpegInColour(std::string_view bytes, std::uint64_t maxPixels) {
  if (!isJpeg(bytes)) return {};
  // Outlives the reader, whose info.err points into it while the decompressor is destroyed.
  JpegErrors errors;
  JpegReader reader;
  cv::Mat image;
  if (!readJpeg(reader, errors, bytes, image, maxPixels)) return {};
  return image;
}

}  // namespace lexiren::codecs
