// The two modes of work: one image, or every image below a directory.
#pragma once

#include <functional>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "recognition/document.h"
#include "recognition/text_recognizer.h"

namespace lexiren {

// What a job works with besides its arguments.
struct JobContext {
  TextRecognizer& recognizer;
  std::ostream& out;
  bool merge = false;
  bool debug = false;
  // Standard error when it is a terminal, for a batch's progress line, and
  // its width now.
  std::ostream* progress = nullptr;
  std::function<int()> progressWidth{};
};

// Recognises one image; prints its document, or saves it as
// <outputDir>/<name without extension>.json and prints where.
void processSingleImage(JobContext& context, const std::string& imagePath, const std::optional<std::string>& outputDir);

// Recognises every image below imageDir, in string order; saves each
// document as <outputDir>/<name with extension>.json and, with merge, all
// texts in <outputDir>/merged_output.txt.
void processBatchImages(JobContext& context, const std::string& imageDir, const std::optional<std::string>& outputDir);

// The image files below a directory (jpg, jpeg, png, webp in any case), as
// paths relative to it, sorted into string order. Throws when the directory
// cannot be read: a missing image directory is a failure, not an empty batch.
std::vector<std::string> listImages(const std::string& imageDir);

// Stable sort by Unicode scalar values after NFC; no case folding, no
// numeric ordering. Names that are not UTF-8 sort by their bytes.
void sortIntoStringOrder(std::vector<std::string>& paths);

}  // namespace lexiren
