/*
 * Words failures as one-line reports: the tool's own errors by kind and quoted path, a library's
 * exception by rethrowing it as a host::SystemError that names the image.
 */
#include <new>

#include <opencv2/core.hpp>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

// A path between double quotes, escaped so that the report stays one line.
std::string quoted(const std::string& text) {
  std::string result(1, '"');
  result += host::escapedForReport(text, '"');
  result += '"';
  return result;
}

}  // namespace

std::string OCRError::describe() const {
  switch (kind_) {
    case Kind::imageLoadFailed: return "imageLoadFailed(path: " + quoted(path_) + ")";
    case Kind::imageConversionFailed: return "imageConversionFailed(path: " + quoted(path_) + ")";
    case Kind::jsonParsingFailed: return "jsonParsingFailed";
    case Kind::noTextFound: return "noTextFound";
  }
  // The switch has no default, so a compiler can warn of a kind left out.
  return "OCRError";
}

void rethrowNamingImage(const std::string& doing, const std::string& path) {
  const std::string subject = "Cannot " + doing + " " + host::quotedForReport(path) + ": ";
  try {
    // Throws the caller's current exception again so that its type picks a handler; one matching
    // none, such as an OCRError, passes on unchanged.
    throw;
  } catch (const cv::Exception& error) {
    // OpenCV reports a failed allocation as its own exception, so it gets the same words as
    // bad_alloc.
    if (error.code == cv::Error::StsNoMem) throw host::SystemError(subject + "out of memory");
    throw host::SystemError(subject + "OpenCV failed in " + host::escapedForReport(error.func, '\0') + ": " +
                            host::escapedForReport(error.err, '\0'));
  } catch (const std::bad_alloc&) {
    throw host::SystemError(subject + "out of memory");
  } catch (const runtime::NetworkFailure& error) {
    throw host::SystemError(subject + error.what());
  }
}

}  // namespace lexiren
