// Matrix products in 8-bit integers, quantized as they run: each of the
// rows' channels (inner columns) over its own range, and the weights, with
// each channel's range folded in, per output column. A product then costs
// about half as much as in 32-bit floats (oneDNN's u8 x s8 kernels), and
// its sums are exact integers, the same whatever the kernel or the number
// of threads. A channel's own range matters: a few of the reader's channels
// range far wider than the rest (a range of 11 where all values' root mean
// square is 0.17), and one range for all read small print measurably worse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

namespace lexiren::runtime {

// The rows' integers run from 0 to 127 and the weights' from -127 to 127:
// without VNNI, oneDNN's u8 x s8 kernels add pairs of products in 16 bits,
// where 2 x 255 x 127 saturates and 2 x 127 x 127 does not. (Weights of 63
// levels with rows of 255 read forms measurably worse.)
inline constexpr int kRowLevels = 127;
inline constexpr int kWeightLevels = 127;

class QuantizedProduct {
 public:
  // The host's own work (ranges, integers, folded weights) in the widest
  // vectors the processor has, or in SSE2 alone; both give the same bits.
  enum class Vectors { widest, sse2 };

  // `weights` is [inner, columns] in `layout` (Tag::ab, by rows, or
  // Tag::ba, by columns); `bias` has `columns` values and outlives the
  // product.
  QuantizedProduct(const float* weights, const float* bias, std::size_t inner, std::size_t columns,
                   dnnl::memory::format_tag layout, Vectors vectors = Vectors::widest);
  // A copy, for another thread, shares the float weights and has buffers of its own.

  // For `count` rows of floats at `rows`: their integers into `integers`, and the
  // integer weights, the output scales and the bias that, as oneDNN
  // applies them (dst = scale * (sum + bias)), give the product.
  void prepare(const float* rows, std::size_t count, std::uint8_t* integers);

  // [inner, columns] by rows (Tag::ab).
  std::int8_t* weights() { return weights_.data(); }
  float* scales() { return scales_.data(); }
  float* bias() { return shiftedBias_.data(); }

 private:
  void findChannelRanges(const float* rows, std::size_t count);
  void foldWeights();

  const float* bias_;
  std::size_t inner_, columns_;
  bool avx2_;
  std::shared_ptr<const std::vector<float>> byRows_;  // the float weights, [inner][columns]
  std::vector<float> low_, high_, step_, inverse_;  // per channel
  std::vector<std::int8_t> weights_;          // [inner][columns]
  std::vector<float> scales_, inverseScales_, shiftedBias_;  // per column
};

}  // namespace lexiren::runtime
