// Each channel's mean over the whole image, as one pixel.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Mean : public Layer {
 public:
  explicit Mean(const LayerFields& f) { inputs = {f.tensor("in")}; }

  Shape outputShape(std::span<const Shape> in) const override {
    check(in[0].image, "a sequence, expected an image");
    return {true, in[0].channels, 1, 1};
  }

  // As pooling over the whole image: oneDNN's reduction has only a slow
  // kernel for channels-last data, and refuses one pixel.
  void build(PlanBuilder& plan) const override {
    const Shape& in = plan.input();
    const dnnl::memory::desc inMd = in.desc(), outMd = plan.output().desc();
    plan.addStep(dnnl::pooling_forward(onednn::pooling(plan.engine(), dnnl::algorithm::pooling_avg_exclude_padding, inMd,
                                                       outMd, {1, 1}, {in.height, in.width})),
                 {{DNNL_ARG_SRC, plan.bindInput(inMd)}, {DNNL_ARG_DST, plan.bindOutput(outMd)}});
  }
};

}  // namespace

std::unique_ptr<Layer> makeMean(const LayerFields& fields) { return std::make_unique<Mean>(fields); }

}  // namespace lexiren::runtime
