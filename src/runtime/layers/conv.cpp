// A 2-D convolution with bias, over channels-last images.
#include <algorithm>

#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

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
    check(in[0].image && w[1] * group_ == in[0].channels,
          "an input of " + std::to_string(in[0].channels) + " channels, expected " + std::to_string(w[1] * group_));
    return {true, w[0], (in[0].height + pad_[0] + pad_[2] - w[2]) / stride_[0] + 1,
            (in[0].width + pad_[1] + pad_[3] - w[3]) / stride_[1] + 1};
  }

  bool takesFunctions() const override { return true; }

  void build(PlanBuilder& plan) const override {
    if (isPointwise())
      buildProduct(plan);
    else if (runsAlongOneRow(plan.input()))
      buildWindowProduct(plan);
    else
      buildConvolution(plan);
  }

 private:
  bool isPointwise() const {
    const Dims& w = weights_.shape;
    return group_ == 1 && w[2] == 1 && w[3] == 1 && stride_ == std::array<int, 2>{1, 1} &&
           pad_ == std::array<int, 4>{0, 0, 0, 0};
  }

  // A 1x1 convolution over channels-last pixels is a matrix product with
  // one row per pixel, made once for every size.
  void buildProduct(PlanBuilder& plan) const {
    const Dims& w = weights_.shape;
    plan.addProduct(plan.output().height * plan.output().width, w[1], w[0], weights_, Tag::ba, bias_);
  }

  bool runsAlongOneRow(const Shape& in) const {
    return in.height == 1 && group_ == 1 && weights_.shape[2] == 1 && pad_[0] == 0 && pad_[2] == 0;
  }

  // A convolution along an image one pixel high is a matrix product with
  // one row per output pixel: the input pixels under its window, side by
  // side (zeros past either end), times the weights by tap and channel.
  // Made once for every width: oneDNN's own convolution makes kernels for
  // each width, 4.5 ms a width for the reader's two (most of what a new
  // line width cost to plan).
  void buildWindowProduct(PlanBuilder& plan) const {
    using dnnl::memory;
    const Dims& w = weights_.shape;  // O, C, 1, taps
    const memory::dim outputs = w[0], channels = w[1], taps = w[3];
    const memory::dim width = plan.input().width, columns = plan.output().width;
    const memory::dim inner = taps * channels;
    // The file's [O][C][tap] weights, seen as [tap][C][O] and stored so once.
    const memory::desc asStored({taps, channels, outputs}, memory::data_type::f32, Dims{1, taps, channels * taps});
    const memory byTap = plan.packed(plan.weights(weights_, asStored),
                                     memory::desc({taps, channels, outputs}, memory::data_type::f32, Tag::abc));
    const memory weights(rows(inner, outputs), plan.engine(), byTap.get_data_handle());
    const int scratch = plan.takeScratch(static_cast<std::size_t>(columns * inner));
    const int windows = plan.bindScratch(rows(columns, inner), scratch);
    const int source = plan.bindInput(rows(width, channels));
    const memory::dim stride = stride_[1], before = pad_[1];
    plan.addHostStep([=](Pass& pass) {
      const float* in = pass.dataOf<const float>(source);
      float* out = pass.dataOf<float>(windows);
      for (memory::dim x = 0; x < columns; ++x, out += inner) {
        const memory::dim first = x * stride - before;  // the window's first input pixel
        const memory::dim from = std::max<memory::dim>(first, 0), to = std::min(first + taps, width);
        float* row = out;
        row = std::fill_n(row, (from - first) * channels, 0.0f);
        if (to > from) row = std::copy(in + from * channels, in + to * channels, row);
        std::fill(row, out + inner, 0.0f);
      }
    });
    plan.addProductOf(windows, columns, inner, outputs, weights, Tag::ab, bias_);
    plan.giveScratch(scratch);
  }

  void buildConvolution(PlanBuilder& plan) const {
    const Dims& w = weights_.shape;
    const bool grouped = group_ > 1;
    const Dims wDims = grouped ? Dims{group_, w[0] / group_, w[1], w[2], w[3]} : w;
    const dnnl::memory::desc inMd = plan.input().desc(), outMd = plan.output().desc();
    // A dense convolution over many channels runs in the layout oneDNN
    // likes best, between reorders: over channels-last images its kernels
    // run at half the speed on few outputs (measured at 96 to 24 channels,
    // 3x3, on AVX2: 53 ms against 27). A sum post-op needs the residual
    // where the output is, so such a layer stays channels-last.
    const bool reordered = !grouped && w[1] >= kReorderedFrom &&
                           std::none_of(plan.layer().post.begin(), plan.layer().post.end(),
                                        [](const PostOp& p) { return p.add; });
    const auto f32 = dnnl::memory::data_type::f32;
    auto likedBest = [&](const dnnl::memory::desc& md) { return dnnl::memory::desc(onednn::dimsOf(md), f32, Tag::any); };
    const auto pd = onednn::convolution(plan.engine(), reordered ? likedBest(inMd) : inMd,
                                        dnnl::memory::desc(wDims, f32, Tag::any), dnnl::memory::desc({w[0]}, f32, Tag::a),
                                        reordered ? likedBest(outMd) : outMd, {stride_[0], stride_[1]},
                                        {pad_[0], pad_[1]}, {pad_[2], pad_[3]}, plan.postOps());
    const dnnl::memory plain = plan.weights(weights_, wDims, grouped ? Tag::goihw : Tag::oihw);
    std::unordered_map<int, int> args{{DNNL_ARG_WEIGHTS, plan.bindFixed(plan.packed(plain, pd.weights_desc()))},
                                      {DNNL_ARG_BIAS, plan.bindWeights(bias_, {w[0]}, Tag::a)}};
    if (pd.src_desc() == inMd && pd.dst_desc() == outMd) {
      args.emplace(DNNL_ARG_SRC, plan.bindInput(inMd));
      args.emplace(DNNL_ARG_DST, plan.bindOutput(outMd));
      plan.addStep(dnnl::convolution_forward(pd), std::move(args));
      return;
    }
    auto reorder = [&](const dnnl::memory::desc& from, const dnnl::memory::desc& to) {
      return onednn::reorder(plan.engine(), from, to);
    };
    const int in = plan.takeScratch(pd.src_desc().get_size() / sizeof(float));
    const int out = plan.takeScratch(pd.dst_desc().get_size() / sizeof(float));
    const int inBlocked = plan.bindScratch(pd.src_desc(), in), outBlocked = plan.bindScratch(pd.dst_desc(), out);
    plan.addStep(reorder(inMd, pd.src_desc()), {{DNNL_ARG_FROM, plan.bindInput(inMd)}, {DNNL_ARG_TO, inBlocked}});
    args.emplace(DNNL_ARG_SRC, inBlocked);
    args.emplace(DNNL_ARG_DST, outBlocked);
    plan.addStep(dnnl::convolution_forward(pd), std::move(args));
    plan.addStep(reorder(pd.dst_desc(), outMd), {{DNNL_ARG_FROM, outBlocked}, {DNNL_ARG_TO, plan.bindOutput(outMd)}});
    plan.giveScratch(in);
    plan.giveScratch(out);
  }

  // Dense convolutions over at least this many input channels are
  // reordered (the first one, over an image's three colours, is not).
  static constexpr dnnl::memory::dim kReorderedFrom = 16;

  Weights weights_, bias_;
  std::array<int, 2> stride_;
  std::array<int, 4> pad_;
  int group_;
};

}  // namespace

std::unique_ptr<Layer> makeConvolution(const LayerFields& fields) { return std::make_unique<Convolution>(fields); }

}  // namespace lexiren::runtime
