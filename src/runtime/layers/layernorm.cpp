// Layer normalisation over each step's channels, with a scale and a shift.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class LayerNorm : public Layer {
 public:
  explicit LayerNorm(const LayerFields& f)
      : scale_(f.weights("scale", 1)), shift_(f.weights("shift", 1)), epsilon_(f.number("epsilon")) {
    inputs = {f.tensor("in")};
    // Both blocks are read with one dimension, so equal shapes mean equal lengths. outputShape()
    // relies on this: it compares only the scale with the input's channels.
    check(scale_.shape == shift_.shape, "a scale and a shift of different sizes");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(scale_.shape[0] == in[0].channels, "an input of " + std::to_string(in[0].channels) +
                                                 " channels, expected " + std::to_string(scale_.shape[0]));
    return in[0];
  }

  void build(PlanBuilder& plan) const override {
    // Normalising keeps the shape, so one descriptor serves for both source and destination.
    const dnnl::memory::desc md = plan.input().desc();
    // The scale and the shift are bound as arguments of the primitive itself, one value per
    // channel, so no further step is needed to apply them.
    plan.addStep(dnnl::layer_normalization_forward(onednn::layerNorm(plan.engine(), md, epsilon_)),
                 {{DNNL_ARG_SCALE, plan.bindWeights(scale_, scale_.shape, Tag::a)},
                  {DNNL_ARG_SHIFT, plan.bindWeights(shift_, shift_.shape, Tag::a)},
                  {DNNL_ARG_SRC, plan.bindInput(md)},
                  {DNNL_ARG_DST, plan.bindOutput(md)}});
  }

 private:
  Weights scale_, shift_;
  // Added to the variance before the square root, so that a step whose channels are all equal does
  // not divide by zero.
  float epsilon_;
};

}  // namespace

std::unique_ptr<Layer> makeLayerNorm(const LayerFields& fields) { return std::make_unique<LayerNorm>(fields); }

}  // namespace lexiren::runtime
