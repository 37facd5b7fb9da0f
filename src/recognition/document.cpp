/*
 * Turns an image into the JSON text of its recognised regions. The load callback supplies the
 * pixels, the recogniser makes regions of them, and buildDocument writes the file's details, the
 * observations and their joined texts. Errors from loading or recognising go through
 * rethrowNamingImage, while a recogniser that returns no value ends in noTextFound. An empty list
 * of regions is no failure: it gives an empty array and an empty text.
 */
#include "host/host.h"
#include "recognition/document.h"
#include "recognition/image.h"
#include "recognition/ocr_error.h"

namespace lexiren {

namespace {

// Two comparisons, in this order, so that a value that is not a number
// becomes 1.
double clampToUnit(double value) {
  double upper = value < 1 ? value : 1;
  return upper >= 0 ? upper : 0;
}

// Builds pretty-printed JSON text with two-space indentation.
class PrettyJson {
 public:
  // first_ means that nothing has been written yet inside the current bracket, which spares the
  // first element its comma.
  PrettyJson& open(char bracket) {
    text_ += bracket;
    ++depth_;
    first_ = true;
    return *this;
  }
  PrettyJson& close(char bracket) {
    // The depth drops before the line break so that the bracket lines up with the line that opened
    // it. An empty container skips the break and closes at once, as in [].
    --depth_;
    if (!first_) newline();
    text_ += bracket;
    first_ = false;
    return *this;
  }
  PrettyJson& key(const std::string& name) {
    element();
    text_ += host::jsonString(name) + ": ";
    return *this;
  }
  // Starts an array element (a key starts a member).
  PrettyJson& element() {
    if (!first_) text_ += ',';
    newline();
    first_ = true;
    return *this;
  }
  // The literal is appended as it stands, so callers pass finished JSON, with strings already
  // quoted and escaped.
  PrettyJson& value(const std::string& literal) {
    text_ += literal;
    first_ = false;
    return *this;
  }
  PrettyJson& member(const std::string& name, const std::string& literal) { return key(name).value(literal); }
  std::string take() { return std::move(text_); }

 private:
  void newline() {
    text_ += '\n';
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  std::string text_;
  int depth_ = 0;
  bool first_ = true;
};

void writeCorner(PrettyJson& json, const std::string& name, const NormalizedPoint& corner) {
  json.key(name).open('{');
  json.member("x", host::jsonNumber(clampToUnit(corner.x)));
  // Regions measure y upward and the document downward, so 0.75 becomes 0.25. Flipping comes
  // before clamping: 1.2 becomes -0.2 and then 0, the top edge.
  json.member("y", host::jsonNumber(clampToUnit(1.0 - corner.y)));
  json.close('}');
}

// Dereferences the candidate, so the caller must have checked that there is one.
void writeObservation(PrettyJson& json, const TextRegion& region) {
  json.element().open('{');
  json.member("text", host::jsonString(*region.candidate));
  json.member("confidence", host::jsonNumber(region.confidence));
  json.key("quad").open('{');
  writeCorner(json, "topLeft", region.topLeft);
  writeCorner(json, "topRight", region.topRight);
  writeCorner(json, "bottomRight", region.bottomRight);
  writeCorner(json, "bottomLeft", region.bottomLeft);
  json.close('}');
  json.close('}');
}

// A relative path is taken from the working directory; an absolute path
// already names the file.
std::string absoluteImagePath(const std::string& imagePath, const std::string& workingDirectory) {
  if (!imagePath.empty() && imagePath.front() == '/') return imagePath;
  return host::appendingPathComponent(workingDirectory, imagePath);
}

}  // namespace

std::string buildDocument(const std::string& imagePath, const std::string& workingDirectory, int width,
                          int height, const std::vector<TextRegion>& regions) {
  PrettyJson json;
  json.open('{');
  json.key("info").open('{');
  json.member("filename", host::jsonString(host::lastPathComponent(imagePath)));
  json.member("filepath", host::jsonString(absoluteImagePath(imagePath, workingDirectory)));
  json.member("width", std::to_string(width));
  json.member("height", std::to_string(height));
  json.close('}');
  std::string texts;
  bool firstText = true;
  json.key("observations").open('[');
  for (const TextRegion& region : regions) {
    // A region without a candidate is left out of both the observations and the joined texts,
    // which keeps the two in step.
    if (!region.candidate) continue;
    writeObservation(json, region);
    // A flag rather than a test for empty texts: if the first text is empty, the second still gets
    // its line break.
    if (!firstText) texts += '\n';
    texts += *region.candidate;
    firstText = false;
  }
  json.close(']');
  json.member("texts", host::jsonString(texts));
  json.close('}');
  return json.take();
}

std::string extractText(TextRecognizer& recognizer, const std::string& imagePath) {
  return extractText(recognizer, imagePath, [&] { return loadImage(imagePath); });
}

std::string extractText(TextRecognizer& recognizer, const std::string& imagePath,
                        const std::function<cv::Mat()>& load) {
  cv::Size size;
  std::optional<std::vector<TextRegion>> regions;
  try {
    cv::Mat image = load();
    // The size must be taken before the image is moved into the recogniser.
    size = image.size();
    // Nothing else needs its pixels (the overlay reads the image again).
    regions = recognizer.recognize(std::move(image));
  } catch (...) {
    rethrowNamingImage("read the text of", imagePath);
  }
  // Stands outside the try block, so this error reaches the caller without passing through
  // rethrowNamingImage.
  if (!regions) throw OCRError::noTextFound();
  // An absolute path needs no working directory, which may have been removed.
  const bool absolute = !imagePath.empty() && imagePath.front() == '/';
  return buildDocument(imagePath, absolute ? std::string() : host::currentDirectory(), size.width, size.height,
                       *regions);
}

}  // namespace lexiren
