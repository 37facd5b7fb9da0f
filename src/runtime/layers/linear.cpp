// A sequence's rows times a weight matrix, plus a bias: one matrix product,
// made once for every length. It may add a residual sequence.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Linear : public Layer {
 public:
  explicit Linear(const LayerFields& f)
      : weights_(f.weights("weights", 2)),  // in, out
        bias_(f.weights("bias", 1)) {
    inputs = {f.tensor("in")};
    check(bias_.shape[0] == weights_.shape[1], "a bias of the wrong size");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(!in[0].image && weights_.shape[0] == in[0].channels,
          "an input of " + std::to_string(in[0].channels) + (in[0].image ? " image" : "") + " channels, expected " +
              std::to_string(weights_.shape[0]) + " in a sequence");
    Shape out = in[0];
    out.channels = weights_.shape[1];
    return out;
  }

  bool takesFunctions() const override { return true; }
  bool takesResidual() const override { return true; }

  void build(PlanBuilder& plan) const override {
    const Dims& w = weights_.shape;
    plan.addProduct(plan.input().width, w[0], w[1], weights_, Tag::ab, bias_);
  }

 private:
  Weights weights_, bias_;
};

}  // namespace

std::unique_ptr<Layer> makeLinear(const LayerFields& fields) { return std::make_unique<Linear>(fields); }

}  // namespace lexiren::runtime
