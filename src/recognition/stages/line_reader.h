// The line reader's network: the text of one line's crop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/page/page_networks.h"
#include "runtime/fused_network.h"

namespace lexiren::engine {

// CTC greedy decoding of a [steps x classes] probability matrix: repeats
// collapse, blanks (class 0) drop; class i > 0 is characters[i - 1].
DecodedText decodeCtc(const cv::Mat& probabilities, const std::vector<std::string>& characters);

// The network's character list: one per line of the file, then the space.
std::vector<std::string> loadCharacters(const std::filesystem::path& file);
std::vector<std::string> loadCharacters(const host::InputFile& file);

class LineReader : public LineNetwork {
 public:
  // `network` runs in floats; the reader makes its quantized twin, whose
  // matrix products with at least `quantizedFrom` inputs and outputs run
  // in 8-bit integers (smaller products read small print worse for little
  // gain; 0: none). Crops are scaled to the network's input height.
  LineReader(runtime::FusedNetwork network, std::vector<std::string> characters, long quantizedFrom);
  DecodedText read(const cv::Mat& crop, int columns, int paddedWidth, Precision precision) override;
  // The network's input columns over every pass so far, padding included:
  // what its arithmetic grows with, for benchmarks.
  long columnsRead() const { return columnsRead_; }
  // The plans made for it and its twins, in both precisions (FusedNetwork::plansMade).
  std::uint64_t plansMade() const { return floats_.plansMade() + quantized_.plansMade(); }

 private:
  runtime::FusedNetwork floats_, quantized_;  // one network, in floats and in integers
  std::vector<std::string> characters_;
  int height_;
  long columnsRead_ = 0;
};

}  // namespace lexiren::engine
