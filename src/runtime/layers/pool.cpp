// Average or maximum pooling without padding ("avgpool", "maxpool").
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Pool : public Layer {
 public:
  Pool(const LayerFields& f, dnnl::algorithm algorithm)
      : algorithm_(algorithm), kernel_(f.integers<2>("kernel", {0, 0})), stride_(f.integers<2>("stride", {0, 0})) {
    inputs = {f.tensor("in")};
    check(kernel_[0] > 0 && kernel_[1] > 0 && stride_[0] > 0 && stride_[1] > 0, "no kernel or stride");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(in[0].image, "a sequence, expected an image");
    // The division drops rows and columns that do not fill a whole stride: with kernel 2 and
    // stride 2, heights 32 and 33 both give 16.
    return {true, in[0].channels, (in[0].height - kernel_[0]) / stride_[0] + 1,
            (in[0].width - kernel_[1]) / stride_[1] + 1};
  }

  void build(PlanBuilder& plan) const override {
    const dnnl::memory::desc inMd = plan.input().desc(), outMd = plan.output().desc();
    plan.addStep(dnnl::pooling_forward(onednn::pooling(plan.engine(), algorithm_, inMd, outMd, {stride_[0], stride_[1]},
                                                       {kernel_[0], kernel_[1]})),
                 {{DNNL_ARG_SRC, plan.bindInput(inMd)}, {DNNL_ARG_DST, plan.bindOutput(outMd)}});
  }

 private:
  dnnl::algorithm algorithm_;
  std::array<int, 2> kernel_, stride_;
};

}  // namespace

std::unique_ptr<Layer> makeAveragePool(const LayerFields& fields) {
  // With no padding there is nothing to exclude, so each average divides by the full kernel area.
  return std::make_unique<Pool>(fields, dnnl::algorithm::pooling_avg_exclude_padding);
}
std::unique_ptr<Layer> makeMaxPool(const LayerFields& fields) {
  return std::make_unique<Pool>(fields, dnnl::algorithm::pooling_max);
}

}  // namespace lexiren::runtime
