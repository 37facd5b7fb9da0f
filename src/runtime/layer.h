// One op of a network program (docs/lexnet.md): made from its fields in the
// file, it gives its output's shape for the shapes of its inputs, and adds
// its oneDNN primitives to a plan. Each kind lives in a file of its own
// under layers/, listed once in layers/layers.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

namespace lexiren::runtime {

using Dims = dnnl::memory::dims;
using Tag = dnnl::memory::format_tag;

// A tensor's shape at one input size: an image [1, C, H, W] stored channels
// last, or a sequence [T, C] stored by rows. An image one pixel high and a
// sequence are the same bytes.
struct Shape {
  bool image = true;
  dnnl::memory::dim channels = 0, height = 0, width = 0;  // a sequence's steps are its width
  dnnl::memory::dim size() const { return channels * height * width; }
  dnnl::memory::desc desc() const;
};

// A block of the file's weights: float32, row-major in `shape`.
struct Weights {
  std::size_t offset = 0;  // in floats from the start of the weights
  Dims shape;
};

// What rides on a convolution's or a product's output.
struct PostOp {
  bool add = false;  // a residual tensor added, else an element-wise function
  dnnl::algorithm function = dnnl::algorithm::undef;
  float alpha = 0, beta = 0;
  int tensor = -1;  // the residual
};

class PlanBuilder;

class Layer {
 public:
  virtual ~Layer() = default;
  // The output's shape; throws std::runtime_error saying why the inputs do
  // not fit.
  virtual Shape outputShape(std::span<const Shape> inputs) const = 0;
  // Adds the primitives that compute the output from the inputs.
  virtual void build(PlanBuilder& plan) const = 0;
  // Which post-ops the kind can carry.
  virtual bool takesFunctions() const { return false; }
  virtual bool takesResidual() const { return false; }
  // A view only renames its input's bytes: it has no steps and no slot.
  virtual bool isView() const { return false; }

  std::string kind;
  std::vector<int> inputs;
  int output = -1;
  std::vector<PostOp> post;
};

class LayerFields;

struct LayerKind {
  const char* name;
  std::unique_ptr<Layer> (*make)(const LayerFields& fields);
};

// Every op kind a program may use.
std::span<const LayerKind> layerKinds();

}  // namespace lexiren::runtime
