// Two images combined pixel by pixel: "add" adds another image of the same
// shape; "scale_channels" multiplies by a gate of one pixel, broadcast over
// the image, or of the image's size.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Binary : public Layer {
 public:
  // `second` is the name of the field that holds the second tensor. The order of `inputs` matters:
  // outputShape() and build() take index 0 as the image and index 1 as what is added to it or
  // multiplies it.
  Binary(const LayerFields& f, dnnl::algorithm algorithm, const char* second) : algorithm_(algorithm) {
    inputs = {f.tensor("in"), f.tensor(second)};
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(in[0].image && in[1].image, "a sequence, expected two images");
    // Channels must match even for a gate of one pixel: only height and width are broadcast, so a
    // one-channel gate over 64 channels is refused.
    check(in[1].channels == in[0].channels, "inputs of " + std::to_string(in[0].channels) + " and " +
                                                std::to_string(in[1].channels) + " channels");
    // Addition never broadcasts. For a product over a 64-channel image of 8 x 32, a gate of 1 x 1
    // or 8 x 32 passes, but one of 1 x 32 throws.
    if (algorithm_ == dnnl::algorithm::binary_add)
      check(in[1].height == in[0].height && in[1].width == in[0].width, "images of different sizes");
    else
      check((in[1].height == 1 && in[1].width == 1) || (in[1].height == in[0].height && in[1].width == in[0].width),
            "a gate neither one pixel nor the image's size");
    // The first input alone sets the shape, as the second is never larger.
    return in[0];
  }

  void build(PlanBuilder& plan) const override {
    const dnnl::memory::desc first = plan.input(0).desc(), second = plan.input(1).desc(), out = plan.output().desc();
    plan.addStep(dnnl::binary(onednn::binary(plan.engine(), algorithm_, first, second, out)),
                 {{DNNL_ARG_SRC_0, plan.bindInput(first, 0)},
                  {DNNL_ARG_SRC_1, plan.bindInput(second, 1)},
                  {DNNL_ARG_DST, plan.bindOutput(out)}});
  }

 private:
  dnnl::algorithm algorithm_;
};

}  // namespace

std::unique_ptr<Layer> makeAdd(const LayerFields& fields) {
  return std::make_unique<Binary>(fields, dnnl::algorithm::binary_add, "gate");
}
std::unique_ptr<Layer> makeScaleChannels(const LayerFields& fields) {
  return std::make_unique<Binary>(fields, dnnl::algorithm::binary_mul, "gate");
}

}  // namespace lexiren::runtime
