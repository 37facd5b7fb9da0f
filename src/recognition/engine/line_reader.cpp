/*
 * Reads one line of text from an image. read cuts the box out, picks the integer or the float
 * network and trims the result; readCrop scales and pads the crop, runs the network and decodes
 * its output. Either may repeat its work when the first text holds CJK, and every pass adds its
 * padded width to columnsRead_.
 */
#include "recognition/engine/line_reader.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "recognition/engine/cjk.h"
#include "recognition/engine/line_crop.h"
#include "recognition/engine/network_input.h"

namespace lexiren::engine {

std::string trimSpaces(const std::string& text) {
  constexpr std::string_view kSpaces[] = {" ", "\u3000"};
  std::string_view rest = text;
  // Rounds repeat until one removes nothing, because the two kinds can be mixed: with an
  // ideographic space before an ASCII one, the first round takes the former and the second the
  // latter.
  for (bool trimming = true; trimming;) {
    trimming = false;
    for (const std::string_view space : kSpaces) {
      while (rest.starts_with(space)) rest.remove_prefix(space.size()), trimming = true;
      while (rest.ends_with(space)) rest.remove_suffix(space.size()), trimming = true;
    }
  }
  return std::string(rest);
}

std::vector<std::string> loadCharacters(const std::filesystem::path& file) {
  std::string text = host::readFile(file.string());
  std::vector<std::string> characters;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are kept, since a character's position in the list is what ties it to its class;
    // skipping one would shift all those after it.
    characters.push_back(line);
    start = end + 1;
  }
  characters.push_back(" ");  // the network's last class is the space
  return characters;
}

LineReader::LineReader(FusedNetwork network, std::vector<std::string> characters, ReaderSettings settings)
    : floats_(std::move(network)),
      quantized_(floats_.twin(settings.quantizedFrom)),
      characters_(std::move(characters)),
      settings_(settings) {}

DecodedText LineReader::readCrop(FusedNetwork& network, const cv::Mat& crop) {
  const int height = settings_.height;
  const int width = std::max(1, static_cast<int>(std::ceil(height * double(crop.cols) / crop.rows)));
  const int step = std::max(settings_.widthStep, 1);
  // With the default settings a width of 100 gives (100 + 32 + 63) / 64 * 64 = 192 columns, while
  // 300 would give 384 and is capped at 320. Wider lines get no padding.
  const bool narrow = width < settings_.trainedWidth;
  const int padded =
      narrow ? std::min(settings_.trainedWidth, (width + settings_.widthPadding + step - 1) / step * step) : width;
  DecodedText decoded = decodeCtc(network.forward(lineInput(crop, cv::Size(width, height), padded)), characters_);
  columnsRead_ += padded;
  // A first pass already padded to trainedWidth is not repeated, as the second would see the same
  // input.
  if (narrow && padded < settings_.trainedWidth && decoded.confidence < settings_.sureCjk && holdsCjk(decoded.text)) {
    columnsRead_ += settings_.trainedWidth;
    decoded = decodeCtc(network.forward(lineInput(crop, cv::Size(width, height), settings_.trainedWidth)),
                        characters_);
  }
  return decoded;
}

DecodedText LineReader::read(const cv::Mat& image, const Quad& box, float margin, bool inFloats) {
  // A line with neighbours close by has its margin cut short already, and
  // needs all the background it has left.
  const cv::Mat whole = uprightCrop(image, box, margin, settings_.verticalAspect);
  const cv::Mat crop = margin < settings_.cropMargin ? whole : withinRowsOfLetters(whole, settings_.lettersInCrop);
  // This must come before the division by crop.rows below.
  if (crop.empty()) return {};
  const int width = static_cast<int>(std::ceil(settings_.height * double(crop.cols) / crop.rows));
  const bool quantized = settings_.quantizedFrom > 0 && !inFloats && width <= settings_.quantizedWidth;
  DecodedText decoded = readCrop(quantized ? quantized_ : floats_, crop);
  // The integer reading is discarded here, not merged. As readCrop can itself run twice, one line
  // may take up to four passes.
  if (quantized && holdsCjk(decoded.text)) decoded = readCrop(floats_, crop);
  decoded.text = trimSpaces(decoded.text);
  return decoded;
}

}  // namespace lexiren::engine
