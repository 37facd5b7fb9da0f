// A 2x2 transposed convolution with stride 2: each output pixel comes from
// one input pixel. For each output row parity, a product of the input
// pixels with that parity's weights [C, (dx, O)], written every other
// output row (oneDNN's own kernel is ten times slower on channels-last data).
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Unpool2x2 : public Layer {
 public:
  explicit Unpool2x2(const LayerFields& f)
      : weights_(f.weights("weights", 3)),  // row parity, C, (dx, O)
        bias_(f.weights("bias", 1)) {       // (dx, O)
    inputs = {f.tensor("in")};
    check(weights_.shape[0] == 2 && weights_.shape[2] % 2 == 0, "weights not of the shape [2, C, 2 O]");
    check(bias_.shape[0] == weights_.shape[2], "a bias of the wrong size");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(in[0].image && weights_.shape[1] == in[0].channels,
          "an input of " + std::to_string(in[0].channels) + " channels, expected " +
              std::to_string(weights_.shape[1]));
    return {true, weights_.shape[2] / 2, in[0].height * 2, in[0].width * 2};
  }

  bool takesFunctions() const override { return true; }

  void build(PlanBuilder& plan) const override {
    using dnnl::memory;
    constexpr auto kF32 = memory::data_type::f32;
    const Shape& in = plan.input();
    const memory::dim cin = weights_.shape[1], columns = weights_.shape[2], cout = columns / 2;
    const memory::desc pixels({in.height, in.width, cin}, kF32, Tag::abc);
    const memory::desc weights({1, cin, columns}, kF32, Tag::abc);
    const memory::desc outputRows({in.height, in.width, columns}, kF32, Dims{4 * in.width * cout, columns, 1});
    // Few rows run on one thread, and are made on one: oneDNN's kernel
    // shares out its sums as the thread count at making says (see Plan::Step).
    const bool serial = in.height * in.width < kFewRows;
    const dnnl::matmul product = [&] {
      const OneThreadWhile one(serial);
      const memory::desc bias({1, 1, columns}, kF32, Tag::abc);
      return dnnl::matmul(onednn::product(plan.engine(), pixels, weights, &bias, outputRows, plan.postOps()));
    }();
    for (memory::dim dy = 0; dy < 2; ++dy) {
      plan.addStep(product,
                   {{DNNL_ARG_SRC, plan.bindInput(pixels)},
                    {DNNL_ARG_WEIGHTS, plan.bindWeights(weights_, {1, cin, columns}, Tag::abc,
                                                        static_cast<std::size_t>(dy * cin * columns))},
                    {DNNL_ARG_BIAS, plan.bindWeights(bias_, {1, 1, columns}, Tag::abc)},
                    {DNNL_ARG_DST, plan.bindOutput(outputRows, static_cast<std::size_t>(dy * 2 * in.width * cout))}},
                   serial);
    }
  }

 private:
  Weights weights_, bias_;
};

}  // namespace

std::unique_ptr<Layer> makeUnpool2x2(const LayerFields& fields) { return std::make_unique<Unpool2x2>(fields); }

}  // namespace lexiren::runtime
