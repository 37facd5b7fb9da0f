/*
 * Makes oneDNN primitive descriptors for inference, with one set of functions for version 3 and
 * one for version 2, chosen when compiling. The makers pass their attributes through own(), so
 * whoever runs the primitive must supply its scratchpad, and scratchpadOf tells how large that is.
 * The two sets must keep the same signatures and results. Where the versions differ in what a
 * caller has to bind at a run, the difference comes back as an argument id, from columnScales and
 * scaleOutput.
 */
#include "runtime/onednn.h"

namespace lexiren::runtime::onednn {

namespace {

// Tells oneDNN that no backward pass follows, so max pooling, for one, needs no workspace output.
constexpr auto kInference = dnnl::prop_kind::forward_inference;

// `attr` itself, set to take the scratchpad from the caller.
dnnl::primitive_attr own(dnnl::primitive_attr attr = {}) {
  // A primitive_attr is a shared handle, so this also changes the attributes the caller passed in.
  // The default argument makes new ones.
  attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return attr;
}

}  // namespace

dnnl::reorder reorder(const dnnl::engine& engine, const memory::desc& from, const memory::desc& to) {
  // Both sides are on the same engine: this changes layout or data type, not device.
  return dnnl::reorder(dnnl::reorder::primitive_desc(engine, from, engine, to, own()));
}

memory::desc scratchpadOf(const dnnl::primitive& primitive) {
  // A weak handle: the primitive keeps its descriptor.
  const dnnl::primitive_desc_base pd(const_cast<dnnl_primitive_desc_t>(primitive.get_primitive_desc()), true);
  return pd.scratchpad_desc();
}

#if DNNL_VERSION_MAJOR >= 3

memory::dims dimsOf(const memory::desc& md) { return md.get_dims(); }

dnnl::matmul::primitive_desc product(const dnnl::engine& engine, const memory::desc& source,
                                     const memory::desc& weights, const memory::desc* bias,
                                     const memory::desc& destination, const dnnl::primitive_attr& attr) {
  // Matmul has separate constructors with and without a bias, hence the two returns.
  if (bias) return {engine, source, weights, *bias, destination, own(attr)};
  return {engine, source, weights, destination, own(attr)};
}

dnnl::convolution_forward::primitive_desc convolution(const dnnl::engine& engine, const memory::desc& source,
                                                      const memory::desc& weights, const memory::desc& bias,
                                                      const memory::desc& destination, const memory::dims& strides,
                                                      const memory::dims& padBefore, const memory::dims& padAfter,
                                                      const dnnl::primitive_attr& attr) {
  // The kernel's size is not passed, as it follows from the weights' dimensions; without dilations
  // the kernel is dense.
  return {engine, kInference, dnnl::algorithm::convolution_direct, source, weights, bias, destination,
          strides, padBefore, padAfter, own(attr)};
}

dnnl::pooling_forward::primitive_desc pooling(const dnnl::engine& engine, dnnl::algorithm algorithm,
                                              const memory::desc& source, const memory::desc& destination,
                                              const memory::dims& strides, const memory::dims& kernel) {
  const memory::dims none(kernel.size(), 0);
  // The three zero lists are the dilation, which oneDNN counts from 0 for a dense kernel, and the
  // padding before and after.
  return {engine, kInference, algorithm, source, destination, strides, kernel, none, none, none, own()};
}

dnnl::resampling_forward::primitive_desc nearest(const dnnl::engine& engine, const memory::desc& source,
                                                 const memory::desc& destination) {
  return {engine, kInference, dnnl::algorithm::resampling_nearest, source, destination, own()};
}

dnnl::binary::primitive_desc binary(const dnnl::engine& engine, dnnl::algorithm algorithm, const memory::desc& first,
                                    const memory::desc& second, const memory::desc& destination) {
  // A dimension of 1 in `second` is broadcast along that of `first`.
  return {engine, algorithm, first, second, destination, own()};
}

dnnl::softmax_forward::primitive_desc softmax(const dnnl::engine& engine, const memory::desc& data, int axis) {
  // The same descriptor is given for source and destination, so one memory can serve as both. The
  // accurate variant is the plain softmax, not its logarithm.
  return {engine, kInference, dnnl::algorithm::softmax_accurate, data, data, axis, own()};
}

dnnl::layer_normalization_forward::primitive_desc layerNorm(const dnnl::engine& engine, const memory::desc& data,
                                                            float epsilon) {
  // Source and destination share a descriptor. As use_global_stats is not set, the mean and
  // variance are computed from the data at each run; scale and shift are two separate arguments.
  return {engine, kInference, data, data, epsilon,
          dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift, own()};
}

dnnl::concat::primitive_desc concat(const dnnl::engine& engine, const memory::desc& destination, int axis,
                                    const std::vector<memory::desc>& sources) {
  // The position of a source in the list decides its argument at a run: source i is
  // DNNL_ARG_MULTIPLE_SRC + i.
  return {engine, destination, axis, sources, own()};
}

void appendFunction(dnnl::post_ops& post, dnnl::algorithm function, float alpha, float beta) {
  // oneDNN 3's hard swish is x * clip(alpha * x + beta, 0, 1), oneDNN 2's
  // x * clip(x + 3, 0, 6) / 6 whatever its parameters.
  if (function == dnnl::algorithm::eltwise_hardswish) alpha = 1.0f / 6, beta = 0.5f;
  post.append_eltwise(function, alpha, beta);
}

// Mask 2 has bit 1 set: one scale for each index of dimension 1, which is the columns in weights
// of [inner, columns]. A mask of 0 would mean a single scale.
void scaleColumnsAtRun(dnnl::primitive_attr& attr) { attr.set_scales_mask(DNNL_ARG_WEIGHTS, 2); }

int columnScales() { return DNNL_ARG_ATTR_SCALES | DNNL_ARG_WEIGHTS; }

// The number is ignored because the attributes only announce that a scale will come; the caller
// must bind it at each run under the id returned. Scaling the source scales the product of source
// and weights, but not a bias, which is added afterwards.
int scaleOutput(dnnl::primitive_attr& attr, float) {
  attr.set_scales_mask(DNNL_ARG_SRC, 0);
  return DNNL_ARG_ATTR_SCALES | DNNL_ARG_SRC;
}

#else

memory::dims dimsOf(const memory::desc& md) { return md.dims(); }

dnnl::matmul::primitive_desc product(const dnnl::engine& engine, const memory::desc& source,
                                     const memory::desc& weights, const memory::desc* bias,
                                     const memory::desc& destination, const dnnl::primitive_attr& attr) {
  // In version 2 an operation descriptor comes first, then the attributes, then the engine, the
  // reverse of version 3's order.
  if (bias) return {dnnl::matmul::desc(source, weights, *bias, destination), own(attr), engine};
  return {dnnl::matmul::desc(source, weights, destination), own(attr), engine};
}

dnnl::convolution_forward::primitive_desc convolution(const dnnl::engine& engine, const memory::desc& source,
                                                      const memory::desc& weights, const memory::desc& bias,
                                                      const memory::desc& destination, const memory::dims& strides,
                                                      const memory::dims& padBefore, const memory::dims& padAfter,
                                                      const dnnl::primitive_attr& attr) {
  return {dnnl::convolution_forward::desc(kInference, dnnl::algorithm::convolution_direct, source, weights, bias,
                                          destination, strides, padBefore, padAfter),
          own(attr), engine};
}

dnnl::pooling_forward::primitive_desc pooling(const dnnl::engine& engine, dnnl::algorithm algorithm,
                                              const memory::desc& source, const memory::desc& destination,
                                              const memory::dims& strides, const memory::dims& kernel) {
  const memory::dims none(kernel.size(), 0);
  // Two zero lists here, for the padding only: this form of pooling takes no dilation.
  return {dnnl::pooling_forward::desc(kInference, algorithm, source, destination, strides, kernel, none, none),
          own(), engine};
}

dnnl::resampling_forward::primitive_desc nearest(const dnnl::engine& engine, const memory::desc& source,
                                                 const memory::desc& destination) {
  return {dnnl::resampling_forward::desc(kInference, dnnl::algorithm::resampling_nearest, source, destination),
          own(), engine};
}

dnnl::binary::primitive_desc binary(const dnnl::engine& engine, dnnl::algorithm algorithm, const memory::desc& first,
                                    const memory::desc& second, const memory::desc& destination) {
  return {dnnl::binary::desc(algorithm, first, second, destination), own(), engine};
}

dnnl::softmax_forward::primitive_desc softmax(const dnnl::engine& engine, const memory::desc& data, int axis) {
  // One descriptor stands for both source and destination, and the type itself says softmax rather
  // than log-softmax, so no algorithm is named.
  return {dnnl::softmax_forward::desc(kInference, data, axis), own(), engine};
}

dnnl::layer_normalization_forward::primitive_desc layerNorm(const dnnl::engine& engine, const memory::desc& data,
                                                            float epsilon) {
  return {dnnl::layer_normalization_forward::desc(
              kInference, data, epsilon, dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift),
          own(), engine};
}

dnnl::concat::primitive_desc concat(const dnnl::engine& engine, const memory::desc& destination, int axis,
                                    const std::vector<memory::desc>& sources) {
  // Concat has no operation descriptor in version 2 either; here the engine comes after the
  // sources and the attributes last.
  return {destination, axis, sources, engine, own()};
}

void appendFunction(dnnl::post_ops& post, dnnl::algorithm function, float alpha, float beta) {
  // The leading 1.0f is the function's output scale, an argument that version 3 dropped.
  post.append_eltwise(1.0f, function, alpha, beta);
}

// The same mask as in version 3, but on the output. The special value marks the scales as unknown
// until the run, so one primitive can serve different sets of them.
void scaleColumnsAtRun(dnnl::primitive_attr& attr) { attr.set_output_scales(2, {DNNL_RUNTIME_F32_VAL}); }

int columnScales() { return DNNL_ARG_ATTR_OUTPUT_SCALES; }

// The scale becomes part of the attributes, so another scale needs another primitive. The 0
// returned tells the caller that there is nothing to bind.
int scaleOutput(dnnl::primitive_attr& attr, float scale) {
  attr.set_output_scales(0, {scale});
  return 0;
}

#endif

}  // namespace lexiren::runtime::onednn
