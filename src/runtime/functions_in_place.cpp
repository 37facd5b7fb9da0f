/*
 * Runs a chain of hard swish and linear functions over a float buffer, overwriting it. The entry
 * point picks a kernel of sixteen, eight or one value at a time from the caller's cap and what the
 * processor supports, and the vector kernels leave their remainder to the scalar one. The kernels
 * take any function but hard swish as linear and ignore a residual, so a chain must first pass the
 * predicate here.
 */
#include "runtime/functions_in_place.h"

#include <immintrin.h>

#include <dnnl.hpp>

#include <algorithm>
#include <cmath>

namespace lexiren::runtime {

namespace {

// Each function as oneDNN computes it, its max and min as x86's (a NaN
// gives the bound): hard swish in oneDNN 2 x * (clip(x + 3, 0, 6) / 6), in
// oneDNN 3 x * clip(x / 6 + 1/2, 0, 1) (appendFunction's parameters), and
// linear alpha * x + beta rounded once, as a fused multiply-add.
#if DNNL_VERSION_MAJOR >= 3
constexpr float kShift = 0.5f, kBound = 1.0f;
#else
constexpr float kShift = 3.0f, kBound = 6.0f;
#endif

// With the oneDNN 2 constants, x = 1 gives t = 4 and 4 / 6 * 1, about 0.667; x = -4 gives t = -1,
// raised to 0, so the result is zero.
float hardSwish(float x) {
#if DNNL_VERSION_MAJOR >= 3
  float t = x * (1.0f / 6) + kShift;
#else
  float t = x + kShift;
#endif
  // A NaN fails the comparison and becomes 0, as x86's max returns its second operand; the order
  // of the operands matters.
  t = t > 0.0f ? t : 0.0f;
  t = t < kBound ? t : kBound;
#if DNNL_VERSION_MAJOR >= 3
  return t * x;
#else
  // Dividing before multiplying fixes the rounding, so regrouping could change the last bit.
  return t / kBound * x;
#endif
}

void inPlaceEach(std::span<float> values, std::span<const PostOp> post) {
  for (float& v : values) {
    for (const PostOp& p : post)
      v = p.function == dnnl::algorithm::eltwise_hardswish ? hardSwish(v) : std::fma(p.alpha, v, p.beta);
  }
}

// Compiled for AVX-512 whatever the build's flags, so it may be called only after the processor
// check.
[[gnu::target("avx512f")]] void inPlaceAvx512(std::span<float> values, std::span<const PostOp> post) {
  const __m512 shift = _mm512_set1_ps(kShift), bound = _mm512_set1_ps(kBound), zero = _mm512_set1_ps(0.0f);
  constexpr __mmask16 kAll = 0xffff;
  std::size_t i = 0;
  for (; i + 16 <= values.size(); i += 16) {
    __m512 v = _mm512_loadu_ps(values.data() + i);
    for (const PostOp& p : post) {
      if (p.function == dnnl::algorithm::eltwise_hardswish) {
        // (the masked forms: GCC 12 warns of the unmasked ones' undefined source)
#if DNNL_VERSION_MAJOR >= 3
        const __m512 s = _mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(1.0f / 6)), shift);
#else
        const __m512 s = _mm512_add_ps(v, shift);
#endif
        // With every mask bit set, the zero passed as source never reaches the result.
        const __m512 t = _mm512_mask_min_ps(zero, kAll, _mm512_mask_max_ps(zero, kAll, s, zero), bound);
#if DNNL_VERSION_MAJOR >= 3
        v = _mm512_mul_ps(t, v);
#else
        v = _mm512_mul_ps(_mm512_div_ps(t, bound), v);
#endif
      } else {
        v = _mm512_fmadd_ps(_mm512_set1_ps(p.alpha), v, _mm512_set1_ps(p.beta));
      }
    }
    _mm512_storeu_ps(values.data() + i, v);
  }
  // Of 35 values, 32 are done above and 3 here; with no remainder the span is empty.
  inPlaceEach(values.subspan(i), post);
}

[[gnu::target("avx2,fma")]] void inPlaceAvx2(std::span<float> values, std::span<const PostOp> post) {
  const __m256 shift = _mm256_set1_ps(kShift), bound = _mm256_set1_ps(kBound), zero = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= values.size(); i += 8) {
    __m256 v = _mm256_loadu_ps(values.data() + i);
    for (const PostOp& p : post) {
      if (p.function == dnnl::algorithm::eltwise_hardswish) {
#if DNNL_VERSION_MAJOR >= 3
        const __m256 s = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.0f / 6)), shift);
#else
        const __m256 s = _mm256_add_ps(v, shift);
#endif
        const __m256 t = _mm256_min_ps(_mm256_max_ps(s, zero), bound);
#if DNNL_VERSION_MAJOR >= 3
        v = _mm256_mul_ps(t, v);
#else
        v = _mm256_mul_ps(_mm256_div_ps(t, bound), v);
#endif
      } else {
        // Fused like the scalar std::fma, so a linear result does not depend on whether its value
        // falls in the remainder.
        v = _mm256_fmadd_ps(_mm256_set1_ps(p.alpha), v, _mm256_set1_ps(p.beta));
      }
    }
    _mm256_storeu_ps(values.data() + i, v);
  }
  inPlaceEach(values.subspan(i), post);
}

}  // namespace

// An empty chain gives false, as there is nothing to run.
bool runsOnHost(std::span<const PostOp> post) {
  return !post.empty() && std::all_of(post.begin(), post.end(), [](const PostOp& p) {
    return !p.add && (p.function == dnnl::algorithm::eltwise_hardswish || p.function == dnnl::algorithm::eltwise_linear);
  });
}

void functionsInPlace(std::span<float> values, std::span<const PostOp> post, Vectors widest) {
  // Without AVX-512 support this falls through to the AVX2 test, then to scalar code.
  if (widest == Vectors::avx512 && __builtin_cpu_supports("avx512f")) inPlaceAvx512(values, post);
  else if (widest != Vectors::none && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) inPlaceAvx2(values, post);
  else inPlaceEach(values, post);
}

}  // namespace lexiren::runtime
