// Each step's probabilities over its channels (a sequence's classes).
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Softmax : public Layer {
 public:
  explicit Softmax(const LayerFields& f) { inputs = {f.tensor("in")}; }

  // Any shape is accepted and kept, as only the values change.
  Shape outputShape(std::span<const Shape> in) const override { return in[0]; }

  void build(PlanBuilder& plan) const override {
    const dnnl::memory::desc md = plan.input().desc();
    // Axis 1 is the channels both in a sequence [T, C] and in an image [1, C, H, W], so each step
    // or pixel sums to 1 by itself.
    plan.addStep(dnnl::softmax_forward(onednn::softmax(plan.engine(), md, 1)),
                 {{DNNL_ARG_SRC, plan.bindInput(md)}, {DNNL_ARG_DST, plan.bindOutput(md)}});
  }
};

}  // namespace

std::unique_ptr<Layer> makeSoftmax(const LayerFields& fields) { return std::make_unique<Softmax>(fields); }

}  // namespace lexiren::runtime
