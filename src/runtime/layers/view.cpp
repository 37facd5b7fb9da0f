// An image one pixel high seen as a sequence, or a sequence as such an
// image: the same bytes under another name, with no step of its own.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

namespace {

class View : public Layer {
 public:
  explicit View(const LayerFields& f) { inputs = {f.tensor("in")}; }

  Shape outputShape(std::span<const Shape> in) const override {
    check(!in[0].image || in[0].height == 1,
          "an image " + std::to_string(in[0].height) + " pixels high, which is no sequence");
    return {!in[0].image, in[0].channels, 1, in[0].width};
  }

  bool isView() const override { return true; }
  void build(PlanBuilder&) const override {}
};

}  // namespace

std::unique_ptr<Layer> makeView(const LayerFields& fields) { return std::make_unique<View>(fields); }

}  // namespace lexiren::runtime
