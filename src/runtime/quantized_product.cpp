#include "runtime/quantized_product.h"

#include "runtime/onednn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace lexiren::runtime {

namespace {

// Rounded to nearest (the default rounding mode), as the scalar tails.
inline std::int32_t rounded(float v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// Each kernel below comes twice, in SSE2 (every x86-64) and in AVX2. Both
// do the same operations on each value in the same order, without fused
// multiply-adds, so they give the same bits: what is read does not depend
// on the processor's vector width.

// low and high per channel over `count` rows of `inner` channels.
void channelRangesSse2(const float* rows, std::size_t count, std::size_t inner, float* low, float* high) {
  for (std::size_t r = 0; r < count; ++r) {
    const float* row = rows + r * inner;
    std::size_t k = 0;
    for (; k + 4 <= inner; k += 4) {
      const __m128 v = _mm_loadu_ps(row + k);
      _mm_storeu_ps(low + k, _mm_min_ps(_mm_loadu_ps(low + k), v));
      _mm_storeu_ps(high + k, _mm_max_ps(_mm_loadu_ps(high + k), v));
    }
    for (; k < inner; ++k) low[k] = std::min(low[k], row[k]), high[k] = std::max(high[k], row[k]);
  }
}

__attribute__((target("avx2"))) void channelRangesAvx2(const float* rows, std::size_t count, std::size_t inner,
                                                        float* low, float* high) {
  for (std::size_t r = 0; r < count; ++r) {
    const float* row = rows + r * inner;
    std::size_t k = 0;
    for (; k + 8 <= inner; k += 8) {
      const __m256 v = _mm256_loadu_ps(row + k);
      _mm256_storeu_ps(low + k, _mm256_min_ps(_mm256_loadu_ps(low + k), v));
      _mm256_storeu_ps(high + k, _mm256_max_ps(_mm256_loadu_ps(high + k), v));
    }
    channelRangesSse2(row + k, 1, inner - k, low + k, high + k);
  }
}

// out[i] = (in[i] - low[i]) * inverse[i], rounded (into 0..kRowLevels, as
// the inverse makes it).
void quantizeRowSse2(const float* in, const float* low, const float* inverse, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i q[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t at = i + 4 * j;
      q[j] = _mm_cvtps_epi32(
          _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(in + at), _mm_loadu_ps(low + at)), _mm_loadu_ps(inverse + at)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
  }
  for (; i < count; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(rounded((in[i] - low[i]) * inverse[i]), 0, 255));
}

// AVX2's packs work within each 128-bit half: this puts the 32-bit groups
// of four bytes packed from four vectors back in their order.
__attribute__((target("avx2"))) inline __m256i inOrder(__m256i packed) {
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) void quantizeRowAvx2(const float* in, const float* low, const float* inverse,
                                                      std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i q[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t at = i + 8 * j;
      q[j] = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(in + at), _mm256_loadu_ps(low + at)),
                                              _mm256_loadu_ps(inverse + at)));
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), inOrder(bytes));
  }
  quantizeRowSse2(in + i, low + i, inverse + i, count - i, out + i);
}

// Over every channel k of weights [inner][n]: the largest |w * step[k]|
// into scales, and w * low[k] added to bias. Row by row, as the weights lie.
void foldRangesSse2(const float* weights, std::size_t inner, std::size_t n, const float* step, const float* low,
                    float* scales, float* bias) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (std::size_t k = 0; k < inner; ++k) {
    const float* w = weights + k * n;
    const __m128 s = _mm_set1_ps(step[k]), l = _mm_set1_ps(low[k]);
    std::size_t c = 0;
    for (; c + 4 <= n; c += 4) {
      const __m128 v = _mm_loadu_ps(w + c);
      _mm_storeu_ps(scales + c, _mm_max_ps(_mm_loadu_ps(scales + c), _mm_andnot_ps(sign, _mm_mul_ps(v, s))));
      _mm_storeu_ps(bias + c, _mm_add_ps(_mm_loadu_ps(bias + c), _mm_mul_ps(v, l)));
    }
    for (; c < n; ++c) scales[c] = std::max(scales[c], std::abs(w[c] * step[k])), bias[c] += w[c] * low[k];
  }
}

__attribute__((target("avx2"))) void foldRangesAvx2(const float* weights, std::size_t inner, std::size_t n,
                                                     const float* step, const float* low, float* scales, float* bias) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (std::size_t k = 0; k < inner; ++k) {
    const float* w = weights + k * n;
    const __m256 s = _mm256_set1_ps(step[k]), l = _mm256_set1_ps(low[k]);
    std::size_t c = 0;
    for (; c + 8 <= n; c += 8) {
      const __m256 v = _mm256_loadu_ps(w + c);
      _mm256_storeu_ps(scales + c,
                       _mm256_max_ps(_mm256_loadu_ps(scales + c), _mm256_andnot_ps(sign, _mm256_mul_ps(v, s))));
      _mm256_storeu_ps(bias + c, _mm256_add_ps(_mm256_loadu_ps(bias + c), _mm256_mul_ps(v, l)));
    }
    for (; c < n; ++c) scales[c] = std::max(scales[c], std::abs(w[c] * step[k])), bias[c] += w[c] * low[k];
  }
}

// Columns [from, to) of weights [inner][n], each times its channel's step
// and its column's inverse scale, rounded into -kWeightLevels..kWeightLevels.
void quantizeWeightsSse2(const float* weights, std::size_t inner, std::size_t n, std::size_t from, std::size_t to,
                         const float* step, const float* inverseScales, std::int8_t* out) {
  const __m128i top = _mm_set1_epi16(kWeightLevels), bottom = _mm_set1_epi16(-kWeightLevels);
  for (std::size_t k = 0; k < inner; ++k) {
    const float* w = weights + k * n;
    const __m128 s = _mm_set1_ps(step[k]);
    std::int8_t* q = out + k * n;
    std::size_t c = from;
    for (; c + 16 <= to; c += 16) {
      __m128i v[4];
      for (std::size_t j = 0; j < 4; ++j)
        v[j] = _mm_cvtps_epi32(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w + c + 4 * j), s), _mm_loadu_ps(inverseScales + c + 4 * j)));
      const __m128i a = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v[0], v[1]), top), bottom);
      const __m128i b = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(v[2], v[3]), top), bottom);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + c), _mm_packs_epi16(a, b));
    }
    for (; c < to; ++c)
      q[c] = static_cast<std::int8_t>(std::clamp(rounded(w[c] * step[k] * inverseScales[c]), -kWeightLevels, kWeightLevels));
  }
}

__attribute__((target("avx2"))) void quantizeWeightsAvx2(const float* weights, std::size_t inner, std::size_t n,
                                                          std::size_t from, std::size_t to, const float* step,
                                                          const float* inverseScales, std::int8_t* out) {
  const __m256i top = _mm256_set1_epi16(kWeightLevels), bottom = _mm256_set1_epi16(-kWeightLevels);
  const std::size_t vectors = from + (to - from) / 32 * 32;
  for (std::size_t k = 0; k < inner; ++k) {
    const float* w = weights + k * n;
    const __m256 s = _mm256_set1_ps(step[k]);
    for (std::size_t c = from; c < vectors; c += 32) {
      __m256i v[4];
      for (std::size_t j = 0; j < 4; ++j)
        v[j] = _mm256_cvtps_epi32(
            _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(w + c + 8 * j), s), _mm256_loadu_ps(inverseScales + c + 8 * j)));
      const __m256i a = _mm256_max_epi16(_mm256_min_epi16(_mm256_packs_epi32(v[0], v[1]), top), bottom);
      const __m256i b = _mm256_max_epi16(_mm256_min_epi16(_mm256_packs_epi32(v[2], v[3]), top), bottom);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * n + c), inOrder(_mm256_packs_epi16(a, b)));
    }
  }
  quantizeWeightsSse2(weights, inner, n, vectors, to, step, inverseScales, out);
}

}  // namespace

QuantizedProduct::QuantizedProduct(const float* weights, const float* bias, std::size_t inner, std::size_t columns,
                                   dnnl::memory::format_tag layout, Vectors vectors)
    : bias_(bias),
      inner_(inner),
      columns_(columns),
      avx2_(vectors == Vectors::widest && __builtin_cpu_supports("avx2")),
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
  auto byRows = std::make_shared<std::vector<float>>(inner * columns);
  for (std::size_t k = 0; k < inner; ++k)
    for (std::size_t n = 0; n < columns; ++n) (*byRows)[k * columns + n] = weights[stored ? k * columns + n : n * inner + k];
  byRows_ = std::move(byRows);
}

void QuantizedProduct::findChannelRanges(const float* rows, std::size_t count) {
  std::fill(low_.begin(), low_.end(), std::numeric_limits<float>::max());
  std::fill(high_.begin(), high_.end(), std::numeric_limits<float>::lowest());
  (avx2_ ? channelRangesAvx2 : channelRangesSse2)(rows, count, inner_, low_.data(), high_.data());
  for (std::size_t k = 0; k < inner_; ++k) {
    // A channel that holds one value is carried whole by the bias: its
    // integers are 0 and its weights fold to nothing, so that it takes no
    // share of its columns' range.
    const bool constant = !(high_[k] > low_[k]);
    step_[k] = constant ? 0.0f : (high_[k] - low_[k]) / kRowLevels;
    inverse_[k] = constant ? 0.0f : 1.0f / step_[k];
  }
}

void QuantizedProduct::foldWeights() {
  const std::size_t n = columns_;
  std::fill(scales_.begin(), scales_.end(), 0.0f);
  std::copy(bias_, bias_ + n, shiftedBias_.begin());
  (avx2_ ? foldRangesAvx2 : foldRangesSse2)(byRows_->data(), inner_, n, step_.data(), low_.data(), scales_.data(),
                                            shiftedBias_.data());
  for (std::size_t c = 0; c < n; ++c) {
    // A column whose folded weights all vanish reads its bias alone.
    const bool negligible = !(scales_[c] > std::numeric_limits<float>::min() * kWeightLevels);
    scales_[c] = negligible ? 1.0f : scales_[c] / kWeightLevels;
    inverseScales_[c] = negligible ? 0.0f : 1.0f / scales_[c];
    if (!onednn::kBiasAfterScales) shiftedBias_[c] /= scales_[c];
  }
  (avx2_ ? quantizeWeightsAvx2 : quantizeWeightsSse2)(byRows_->data(), inner_, n, 0, n, step_.data(),
                                                      inverseScales_.data(), weights_.data());
}

void QuantizedProduct::prepare(const float* rows, std::size_t count, std::uint8_t* integers) {
  findChannelRanges(rows, count);
  const auto quantizeRow = avx2_ ? quantizeRowAvx2 : quantizeRowSse2;
  for (std::size_t r = 0; r < count; ++r)
    quantizeRow(rows + r * inner_, low_.data(), inverse_.data(), inner_, integers + r * inner_);
  foldWeights();
}

}  // namespace lexiren::runtime
