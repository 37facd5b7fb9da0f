// A 2-D convolution with bias, over channels-last images.
#include "recognition/engine/layers/layers.h"

namespace lexiren::engine {

namespace {

// The layer's fields are checked once on construction and input shapes in outputShape; build then
// chooses between a plain matrix product and a oneDNN convolution.
class Convolution : public Layer {
 public:
  explicit Convolution(const LayerFields& f)
      : weights_(f.weights("weights", 4)),  // O, C/group, kh, kw
        bias_(f.weights("bias", 1)),
        stride_(f.integers<2>("stride", {1, 1})),
        pad_(f.integers<4>("pad", {0, 0, 0, 0})),  // top, left, bottom, right
        group_(f.integer("group", 1)) {
    inputs = {f.tensor("in")};
    check(group_ > 0 && weights_.shape[0] % group_ == 0, "a group count that does not divide the outputs");
    check(bias_.shape[0] == weights_.shape[0], "a bias of the wrong size");
    check(stride_[0] > 0 && stride_[1] > 0, "a stride below 1");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    const Dims& w = weights_.shape;
    // Each group sees w[1] channels, so the input must have w[1] times group_ of them: 64 groups
    // with w[1] of 1 need 64 channels.
    check(in[0].image && w[1] * group_ == in[0].channels,
          "an input of " + std::to_string(in[0].channels) + " channels, expected " + std::to_string(w[1] * group_));
    // The division drops a last partial stride: height 48 with 1 row of padding at each end, a
    // kernel of 3 and stride 2 gives 47 / 2 + 1 = 24 rows.
    return {true, w[0], (in[0].height + pad_[0] + pad_[2] - w[2]) / stride_[0] + 1,
            (in[0].width + pad_[1] + pad_[3] - w[3]) / stride_[1] + 1};
  }

  bool takesFunctions() const override { return true; }

  void build(PlanBuilder& plan) const override {
    if (isPointwise())
      buildProduct(plan);
    else
      buildConvolution(plan);
  }

 private:
  // Each condition keeps one output pixel per input pixel, computed from that pixel alone. Padding
  // or a larger stride would change the number of pixels, and groups would need several separate
  // products.
  bool isPointwise() const {
    const Dims& w = weights_.shape;
    return group_ == 1 && w[2] == 1 && w[3] == 1 && stride_ == std::array<int, 2>{1, 1} &&
           pad_ == std::array<int, 4>{0, 0, 0, 0};
  }

  // A 1x1 convolution over channels-last pixels is a matrix product with
  // one row per pixel, made once for every size.
  void buildProduct(PlanBuilder& plan) const {
    const Dims& w = weights_.shape;
    // The weights lie with outputs first, while the product wants inputs by outputs; the ba tag
    // describes that transposition without moving any values.
    plan.addProduct(plan.output().height * plan.output().width, w[1], w[0], weights_, Tag::ba, bias_);
  }

  void buildConvolution(PlanBuilder& plan) const {
    const Dims& w = weights_.shape;
    const bool grouped = group_ > 1;
    // oneDNN wants the groups as a dimension of their own: 64 outputs in 64 groups turn {64, 1, 3,
    // 3} into {64, 1, 1, 3, 3}. The values and their order stay the same, so the same memory
    // serves.
    const Dims wDims = grouped ? Dims{group_, w[0] / group_, w[1], w[2], w[3]} : w;
    const dnnl::memory::desc inMd = plan.input().desc(), outMd = plan.output().desc();
    dnnl::convolution_forward::desc desc(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, inMd,
        dnnl::memory::desc(wDims, dnnl::memory::data_type::f32, Tag::any),
        dnnl::memory::desc({w[0]}, dnnl::memory::data_type::f32, Tag::a), outMd, {stride_[0], stride_[1]},
        {pad_[0], pad_[1]}, {pad_[2], pad_[3]});
    // Tag::any above leaves the weights' layout to oneDNN, and it is known only once this
    // descriptor exists; hence the packing comes after it.
    dnnl::convolution_forward::primitive_desc pd(desc, plan.postOps(), plan.engine());
    const dnnl::memory plain = plan.weights(weights_, wDims, grouped ? Tag::goihw : Tag::oihw);
    plan.addStep(dnnl::convolution_forward(pd),
                 {{DNNL_ARG_WEIGHTS, plan.bindFixed(plan.packed(plain, pd.weights_desc()))},
                  {DNNL_ARG_BIAS, plan.bindWeights(bias_, {w[0]}, Tag::a)},
                  {DNNL_ARG_SRC, plan.bindInput(inMd)},
                  {DNNL_ARG_DST, plan.bindOutput(outMd)}});
  }

  Weights weights_, bias_;
  std::array<int, 2> stride_;
  std::array<int, 4> pad_;
  int group_;
};

}  // namespace

std::unique_ptr<Layer> makeConvolution(const LayerFields& fields) { return std::make_unique<Convolution>(fields); }

}  // namespace lexiren::engine
