/*
 * Turns one line's crop into text with as few network reads as its content allows. A first read,
 * at a padding and precision chosen before the text is known, is repeated only when its own result
 * shows CJK. Spaces are settled last, on the reading that was kept.
 */
#include "recognition/page/line_reading.h"

#include <algorithm>
#include <string_view>

#include "recognition/text/cjk.h"

namespace lexiren::engine {

Precision firstPrecision(int columns, const PrecisionFacts& facts, const ReadingSettings& settings) {
  const bool floats = !settings.integers || facts.amongLongest || facts.pageDotted || facts.pageHoldsCjk ||
                      columns > settings.integerWidth;
  return floats ? Precision::floats : Precision::integers;
}

int paddedColumns(int columns, const ReadingSettings& settings) {
  if (columns >= settings.trainedWidth) {
    // A step of 0 in the settings would divide by zero.
    const int step = std::max(settings.longWidthStep, 1);
    return (columns + step - 1) / step * step;
  }
  const int step = std::max(settings.widthStep, 1);
  // With the defaults, 100 columns give 195 / 64 * 64 = 192; 300 give 384, held to 320.
  return std::min(settings.trainedWidth, (columns + settings.widthPadding + step - 1) / step * step);
}

namespace {

DecodedText readPadded(LineNetwork& network, const cv::Mat& crop, Precision precision, const ReadingSettings& settings) {
  const int columns = readerColumns(crop.size(), settings.height);
  const int padded = paddedColumns(columns, settings);
  DecodedText decoded = network.read(crop, padded, precision);
  // A line already padded to the trained width would only repeat the same read. The second reading
  // replaces the first even if less confident.
  if (padded < settings.trainedWidth && decoded.confidence < settings.sureCjk && holdsCjk(decoded.text))
    decoded = network.read(crop, settings.trainedWidth, precision);
  return decoded;
}

}  // namespace

DecodedText readLine(LineNetwork& network, const cv::Mat& crop, const PrecisionFacts& facts,
                     const ReadingSettings& settings) {
  // readerColumns divides by the crop's height, so this comes first.
  if (crop.empty()) return {};
  const Precision precision = firstPrecision(readerColumns(crop.size(), settings.height), facts, settings);
  DecodedText decoded = readPadded(network, crop, precision, settings);
  if (precision == Precision::integers && holdsCjk(decoded.text))
    decoded = readPadded(network, crop, Precision::floats, settings);
  // The steps match the untrimmed text, so spacing comes before trimming.
  decoded.text = trimSpaces(withFixedPitchSpaces(decoded, settings.fixedPitch));
  decoded.steps.clear();  // of the text as read
  return decoded;
}

std::string trimSpaces(const std::string& text) {
  constexpr std::string_view kSpaces[] = {" ", "\u3000"};
  std::string_view rest = text;
  // Stripping one kind of space can uncover the other, so passes repeat until one removes nothing.
  for (bool trimming = true; trimming;) {
    trimming = false;
    for (const std::string_view space : kSpaces) {
      while (rest.starts_with(space)) rest.remove_prefix(space.size()), trimming = true;
      while (rest.ends_with(space)) rest.remove_suffix(space.size()), trimming = true;
    }
  }
  return std::string(rest);
}

}  // namespace lexiren::engine
