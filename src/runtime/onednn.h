// The oneDNN calls whose form changed between oneDNN 2 (Debian 12) and 3
// (Debian 13), each made here in the form of the version built against:
// the layers call these, not oneDNN's constructors. oneDNN 3 makes
// primitive descriptors without operation descriptors, takes post-op
// functions without a scale, and gives a product's scales per argument, at
// run time, with the bias added after them.
//
// Every primitive made here takes its scratchpad from the caller at each
// run (DNNL_ARG_SCRATCHPAD, of scratchpadOf's size), so that threads with
// scratchpads of their own can run one primitive at once: with the
// library's own scratchpad, a primitive may only run on the thread that made it.
#pragma once

#include <vector>

#include <oneapi/dnnl/dnnl.hpp>
#include <oneapi/dnnl/dnnl_version.h>

namespace lexiren::runtime::onednn {

using dnnl::memory;

inline constexpr bool kVersion3 = DNNL_VERSION_MAJOR >= 3;

memory::dims dimsOf(const memory::desc& md);

// `bias` may be null.
dnnl::matmul::primitive_desc product(const dnnl::engine& engine, const memory::desc& source,
                                     const memory::desc& weights, const memory::desc* bias,
                                     const memory::desc& destination, const dnnl::primitive_attr& attr = {});

dnnl::convolution_forward::primitive_desc convolution(const dnnl::engine& engine, const memory::desc& source,
                                                      const memory::desc& weights, const memory::desc& bias,
                                                      const memory::desc& destination, const memory::dims& strides,
                                                      const memory::dims& padBefore, const memory::dims& padAfter,
                                                      const dnnl::primitive_attr& attr);

dnnl::reorder reorder(const dnnl::engine& engine, const memory::desc& from, const memory::desc& to);

// What a primitive made here needs as its scratchpad (size 0: none).
memory::desc scratchpadOf(const dnnl::primitive& primitive);

// Without padding.
dnnl::pooling_forward::primitive_desc pooling(const dnnl::engine& engine, dnnl::algorithm algorithm,
                                              const memory::desc& source, const memory::desc& destination,
                                              const memory::dims& strides, const memory::dims& kernel);

dnnl::resampling_forward::primitive_desc nearest(const dnnl::engine& engine, const memory::desc& source,
                                                 const memory::desc& destination);

dnnl::binary::primitive_desc binary(const dnnl::engine& engine, dnnl::algorithm algorithm, const memory::desc& first,
                                    const memory::desc& second, const memory::desc& destination);

// Over `axis`, in place.
dnnl::softmax_forward::primitive_desc softmax(const dnnl::engine& engine, const memory::desc& data, int axis);

// With a scale and a shift per channel.
dnnl::layer_normalization_forward::primitive_desc layerNorm(const dnnl::engine& engine, const memory::desc& data,
                                                            float epsilon);

dnnl::concat::primitive_desc concat(const dnnl::engine& engine, const memory::desc& destination, int axis,
                                    const std::vector<memory::desc>& sources);

// An element-wise function after what went before (`scale` 1).
void appendFunction(dnnl::post_ops& post, dnnl::algorithm function, float alpha, float beta);

// A product in integers whose output columns each have a scale, given at
// run time as the argument columnScales() of `columns` floats. Where the
// bias goes: oneDNN 2 adds it before the scales, 3 after them.
void scaleColumnsAtRun(dnnl::primitive_attr& attr);
int columnScales();
inline constexpr bool kBiasAfterScales = kVersion3;

// A product of floats whose output is scaled by one number. oneDNN 3 takes
// it at run time: the argument to bind a memory of one float holding it
// to, or 0 when the attributes hold it.
int scaleOutput(dnnl::primitive_attr& attr, float scale);

}  // namespace lexiren::runtime::onednn
