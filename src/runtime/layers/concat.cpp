// Images of one size side by side along their channels.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Concat : public Layer {
 public:
  explicit Concat(const LayerFields& f) { inputs = f.tensors("inputs"); }

  Shape outputShape(std::span<const Shape> in) const override {
    Shape out = in[0];
    // The copy of in[0] brings its channels along, and the loop adds them again, so the sum has to
    // start from zero: inputs of 64 and 32 channels give 96.
    out.channels = 0;
    for (const Shape& s : in) {
      // The first input is compared too, which is what refuses a sequence in that place.
      check(s.image && s.height == in[0].height && s.width == in[0].width, "inputs of different sizes");
      out.channels += s.channels;
    }
    return out;
  }

  void build(PlanBuilder& plan) const override {
    std::vector<dnnl::memory::desc> mds;
    for (std::size_t k = 0; k < inputs.size(); ++k) mds.push_back(plan.input(k).desc());
    const dnnl::memory::desc out = plan.output().desc();
    std::unordered_map<int, int> args;
    for (std::size_t k = 0; k < inputs.size(); ++k)
      args[DNNL_ARG_MULTIPLE_SRC + static_cast<int>(k)] = plan.bindInput(mds[k], k);
    args[DNNL_ARG_DST] = plan.bindOutput(out);
    // Axis 1 is the channels of [1, C, H, W].
    plan.addStep(dnnl::concat(onednn::concat(plan.engine(), out, 1, mds)), std::move(args));
  }
};

}  // namespace

std::unique_ptr<Layer> makeConcat(const LayerFields& fields) { return std::make_unique<Concat>(fields); }

}  // namespace lexiren::runtime
