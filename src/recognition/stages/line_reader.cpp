/*
 * Turns one line's crop into text: the crop is scaled to the network's height, run in floats or in
 * integers, and decoded against the character list. The list's order must match the network's
 * classes, since decodeCtc looks characters up by class number.
 */
#include "recognition/stages/line_reader.h"

#include <algorithm>

#include "host/host.h"
#include "recognition/stages/network_input.h"

namespace lexiren::engine {

std::vector<std::string> loadCharacters(const std::filesystem::path& file) {
  return loadCharacters(host::InputFile(file.string()));
}

std::vector<std::string> loadCharacters(const host::InputFile& file) {
  std::string text = file.read(UINT64_MAX);
  std::vector<std::string> characters;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line still takes its place, as dropping it would shift every later character by one
    // class.
    characters.push_back(line);
    start = end + 1;
  }
  characters.push_back(" ");  // the network's last class is the space
  return characters;
}

// The twin is made from floats_, which must therefore stay declared before quantized_.
LineReader::LineReader(runtime::FusedNetwork network, std::vector<std::string> characters, long quantizedFrom)
    : floats_(std::move(network)),
      quantized_(floats_.twin(quantizedFrom)),
      characters_(std::move(characters)),
      height_(floats_.inputHeight()) {
  if (height_ <= 0) throw runtime::NetworkFailure("the text recognition network takes lines of any height; it needs one");
}

DecodedText LineReader::read(const cv::Mat& crop, int columns, int paddedWidth, Precision precision) {
  runtime::FusedNetwork& network = precision == Precision::integers ? quantized_ : floats_;
  columnsRead_ += std::max(columns, paddedWidth);
  return decodeCtc(network.forwardView(lineInput(crop, cv::Size(columns, height_), paddedWidth)), characters_);
}

}  // namespace lexiren::engine
