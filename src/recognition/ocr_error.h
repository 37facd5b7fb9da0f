// The tool's own failures.
#pragma once

#include <exception>
#include <string>

namespace lexiren {

// They carry no message text: reports show their textual form, such as
// imageLoadFailed(path: "scans/a.png").
class OCRError : public std::exception {
 public:
  enum class Kind { imageLoadFailed, imageConversionFailed, jsonParsingFailed, noTextFound };

  static OCRError imageLoadFailed(std::string path) { return {Kind::imageLoadFailed, std::move(path)}; }
  static OCRError imageConversionFailed(std::string path) { return {Kind::imageConversionFailed, std::move(path)}; }
  static OCRError jsonParsingFailed() { return {Kind::jsonParsingFailed, {}}; }
  static OCRError noTextFound() { return {Kind::noTextFound, {}}; }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // The textual form used in error reports.
  std::string describe() const;
  const char* what() const noexcept override { return "OCRError"; }

 private:
  OCRError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

// Called in a catch block while working on the image at path: rethrows the
// current exception, but as one line naming the image and what was being
// done when it is a library's failure (an OpenCV error, memory running out).
[[noreturn]] void rethrowNamingImage(const std::string& doing, const std::string& path);

}  // namespace lexiren
