// Multi-head self-attention over the rows of a qkv sequence [T, (3, heads,
// dim)]: per head, softmax(scale q k^T) v. q, k and v are strided views of
// the qkv rows; the scores are scratch; the heads land side by side in the
// output rows [T, (heads, dim)], so nothing is copied.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class Attention : public Layer {
 public:
  explicit Attention(const LayerFields& f)
      : heads_(f.integer("heads", 0)), dim_(f.integer("dim", 0)), scale_(f.number("scale")) {
    inputs = {f.tensor("in")};
    check(heads_ > 0 && dim_ > 0, "no heads, or heads of no size");
  }

  Shape outputShape(std::span<const Shape> in) const override {
    check(!in[0].image && in[0].channels == 3 * heads_ * dim_,
          "an input of " + std::to_string(in[0].channels) + " channels, expected a sequence of " +
              std::to_string(3 * heads_ * dim_));
    Shape out = in[0];
    out.channels = heads_ * dim_;
    return out;
  }

  void build(PlanBuilder& plan) const override {
    using dnnl::memory;
    constexpr auto kF32 = memory::data_type::f32;
    const memory::dim heads = heads_, dim = dim_, steps = plan.input().width, row = 3 * heads * dim;
    const memory::desc q({heads, steps, dim}, kF32, Dims{dim, row, 1});
    const memory::desc kT({heads, dim, steps}, kF32, Dims{dim, 1, row});
    const memory::desc scores({heads, steps, steps}, kF32, Tag::abc);
    const memory::desc headsOut({heads, steps, dim}, kF32, Dims{dim, heads * dim, 1});
    const int scratch = plan.takeScratch(static_cast<std::size_t>(heads * steps * steps));
    dnnl::primitive_attr scaled;
    const int scaleArgument = onednn::scaleOutput(scaled, scale_);
    std::unordered_map<int, int> scoring{{DNNL_ARG_SRC, plan.bindInput(q, 0, 0)},
                                         {DNNL_ARG_WEIGHTS, plan.bindInput(kT, 0, static_cast<std::size_t>(heads * dim))},
                                         {DNNL_ARG_DST, plan.bindScratch(scores, scratch)}};
    if (scaleArgument != 0) {
      // oneDNN only reads it, but takes it as writable.
      scoring.emplace(scaleArgument, plan.bindFixed(memory(memory::desc({1}, kF32, Tag::a), plan.engine(),
                                                            const_cast<float*>(&scale_))));
    }
    plan.addStep(dnnl::matmul(onednn::product(plan.engine(), q, kT, nullptr, scores, scaled)), std::move(scoring));
    const int inPlace = plan.bindScratch(scores, scratch);
    plan.addStep(dnnl::softmax_forward(onednn::softmax(plan.engine(), scores, 2)),
                 {{DNNL_ARG_SRC, inPlace}, {DNNL_ARG_DST, inPlace}});
    plan.addStep(dnnl::matmul(onednn::product(plan.engine(), scores, q, nullptr, headsOut)),
                 {{DNNL_ARG_SRC, plan.bindScratch(scores, scratch)},
                  {DNNL_ARG_WEIGHTS, plan.bindInput(q, 0, static_cast<std::size_t>(2 * heads * dim))},
                  {DNNL_ARG_DST, plan.bindOutput(headsOut)}});
    plan.giveScratch(scratch);
  }

 private:
  int heads_, dim_;
  float scale_;
};

}  // namespace

std::unique_ptr<Layer> makeAttention(const LayerFields& fields) { return std::make_unique<Attention>(fields); }

}  // namespace lexiren::runtime
