// Nearest-neighbour upsampling by whole factors: each output pixel takes
// the input pixel it falls in.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Upsample : public Layer {
 public:
  // A missing "factor" falls back to {0, 0}, so it fails the check below just as a zero or
  // negative one does.
  explicit Upsample(const LayerFields& f) : factor_(f.integers<2>("factor", {0, 0})) {  // vertical, horizontal
    inputs = {f.tensor("in")};
    check(factor_[0] > 0 && factor_[1] > 0, "a factor below 1");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(in[0].image, "a sequence, expected an image");
    // Factors {2, 3} turn an image of 10 by 20 pixels into one of 20 by 60, with its channels
    // unchanged.
    return {true, in[0].channels, in[0].height * factor_[0], in[0].width * factor_[1]};
  }

  void build(PlanBuilder& plan) const override {
    // The factors are not handed to oneDNN, which derives them from the sizes in these two
    // descriptors.
    const dnnl::memory::desc inMd = plan.input().desc(), outMd = plan.output().desc();
    plan.addStep(dnnl::resampling_forward(onednn::nearest(plan.engine(), inMd, outMd)),
                 {{DNNL_ARG_SRC, plan.bindInput(inMd)}, {DNNL_ARG_DST, plan.bindOutput(outMd)}});
  }

 private:
  std::array<int, 2> factor_;
};

}  // namespace

std::unique_ptr<Layer> makeUpsample(const LayerFields& fields) { return std::make_unique<Upsample>(fields); }

}  // namespace lexiren::runtime
