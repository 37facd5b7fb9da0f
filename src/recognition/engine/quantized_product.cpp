/*
 * Prepares a float matrix product to be computed in 8-bit integers. prepare measures each input
 * channel's range over the given rows, turns the rows into unsigned bytes, then folds the
 * channels' steps into the weights and their low ends into the bias, leaving one scale per output
 * column. The ranges must come first, as both later stages read them. All these tables are members
 * overwritten by each call, so one object cannot prepare two inputs at once.
 */
#include "recognition/engine/quantized_product.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>  // SSE2, in every x86-64

namespace lexiren::engine {

namespace {

// Rounded to nearest (the default rounding mode), as the scalar tails.
inline std::int32_t rounded(float v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// out[i] = (in[i] - low[i]) * inverse[i], rounded (into 0..kRowLevels, as
// the inverse makes it).
void quantizeRow(const float* in, const float* low, const float* inverse, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i q[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t at = i + 4 * j;
      q[j] = _mm_cvtps_epi32(
          _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(in + at), _mm_loadu_ps(low + at)), _mm_loadu_ps(inverse + at)));
    }
    // The packs saturate, first to 16 signed bits and then to 0..255, so a value rounded to -1
    // becomes 0, just as the clamp of the tail makes it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
  }
  for (; i < count; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(rounded((in[i] - low[i]) * inverse[i]), 0, 255));
}

}  // namespace

// The weights are copied, but the bias is kept as a pointer and read again by every foldWeights,
// so it must outlive this object.
QuantizedProduct::QuantizedProduct(const float* weights, const float* bias, std::size_t inner, std::size_t columns,
                                   dnnl::memory::format_tag layout)
    : bias_(bias),
      inner_(inner),
      columns_(columns),
      byRows_(inner * columns),
      low_(inner),
      high_(inner),
      step_(inner),
      inverse_(inner),
      weights_(inner * columns),
      scales_(columns),
      inverseScales_(columns),
      shiftedBias_(columns) {
  // Kept by rows, [inner][columns], so that every loop below runs along
  // the columns.
  const bool stored = layout == dnnl::memory::format_tag::ab;
  // For 3 inputs and 2 columns stored by columns, the weight of input 2 and column 0 is read from
  // index 2 and kept at index 4.
  for (std::size_t k = 0; k < inner; ++k)
    for (std::size_t n = 0; n < columns; ++n) byRows_[k * columns + n] = weights[stored ? k * columns + n : n * inner + k];
}

void QuantizedProduct::findChannelRanges(const float* rows, std::size_t count) {
  // From these extremes the first row replaces both ends of each range.
  std::fill(low_.begin(), low_.end(), std::numeric_limits<float>::max());
  std::fill(high_.begin(), high_.end(), std::numeric_limits<float>::lowest());
  for (std::size_t r = 0; r < count; ++r) {
    const float* row = rows + r * inner_;
    std::size_t k = 0;
    for (; k + 4 <= inner_; k += 4) {
      const __m128 v = _mm_loadu_ps(row + k);
      _mm_storeu_ps(&low_[k], _mm_min_ps(_mm_loadu_ps(&low_[k]), v));
      _mm_storeu_ps(&high_[k], _mm_max_ps(_mm_loadu_ps(&high_[k]), v));
    }
    for (; k < inner_; ++k) low_[k] = std::min(low_[k], row[k]), high_[k] = std::max(high_[k], row[k]);
  }
  for (std::size_t k = 0; k < inner_; ++k) {
    // A channel that holds one value is carried whole by the bias: its
    // integers are 0 and its weights fold to nothing, so that it takes no
    // share of its columns' range.
    const bool constant = !(high_[k] > low_[k]);
    // An integer q then stands for low + q * step: a channel from -1 to 3 has a step of 4 /
    // kRowLevels, with 0 for -1 and kRowLevels for 3.
    step_[k] = constant ? 0.0f : (high_[k] - low_[k]) / kRowLevels;
    inverse_[k] = constant ? 0.0f : 1.0f / step_[k];
  }
}

// As an input is low + q * step, its product with w splits into q * (step * w) and low * w, and
// the second part is the same for every row. With low 2, step 0.5 and weight 4, an input of 5 is q
// = 6, giving 6 * 2 + 8 = 20.
void QuantizedProduct::foldWeights() {
  const std::size_t n = columns_;
  std::fill(scales_.begin(), scales_.end(), 0.0f);
  std::copy(bias_, bias_ + n, shiftedBias_.begin());
  for (std::size_t k = 0; k < inner_; ++k) {
    const float step = step_[k], low = low_[k];
    const float* w = &byRows_[k * n];
    for (std::size_t c = 0; c < n; ++c) {
      scales_[c] = std::max(scales_[c], std::abs(w[c] * step));
      shiftedBias_[c] += w[c] * low;  // what the rows' low ends add
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    // A column whose folded weights all vanish reads its bias alone.
    const bool negligible = !(scales_[c] > std::numeric_limits<float>::min() * kWeightLevels);
    scales_[c] = negligible ? 1.0f : scales_[c] / kWeightLevels;
    inverseScales_[c] = negligible ? 0.0f : 1.0f / scales_[c];
    // The bias is now in units of its column's scale, the same as the sums of integer products.
    shiftedBias_[c] /= scales_[c];
  }
  const __m128i top = _mm_set1_epi16(kWeightLevels), bottom = _mm_set1_epi16(-kWeightLevels);
  for (std::size_t k = 0; k < inner_; ++k) {
    const float* w = &byRows_[k * n];
    const __m128 step = _mm_set1_ps(step_[k]);
    std::int8_t* q = &weights_[k * n];
    std::size_t c = 0;
    for (; c + 16 <= n; c += 16) {
      __m128i v[4];
      for (std::size_t j = 0; j < 4; ++j)
        v[j] = _mm_cvtps_epi32(
            _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w + c + 4 * j), step), _mm_loadu_ps(&inverseScales_[c + 4 * j])));
      // The bounds are symmetric, as in the scalar tail. If a column's folded weights are 0.3 and
      // -0.6, the larger sets the scale: -0.6 becomes -kWeightLevels and 0.3 about half of
      // kWeightLevels.
      const __m128i a = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v[0], v[1]), top), bottom);
      const __m128i b = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v[2], v[3]), top), bottom);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + c), _mm_packs_epi16(a, b));
    }
    for (; c < n; ++c)
      q[c] = static_cast<std::int8_t>(
          std::clamp(rounded(w[c] * step_[k] * inverseScales_[c]), -kWeightLevels, kWeightLevels));
  }
}

// `integers` needs room for count * inner_ bytes. The folded weights, scales and bias suit only
// the rows given here, so they must be used before the next call.
void QuantizedProduct::prepare(const float* rows, std::size_t count, std::uint8_t* integers) {
  findChannelRanges(rows, count);
  for (std::size_t r = 0; r < count; ++r)
    quantizeRow(rows + r * inner_, low_.data(), inverse_.data(), inner_, integers + r * inner_);
  foldWeights();
}

}  // namespace lexiren::engine
