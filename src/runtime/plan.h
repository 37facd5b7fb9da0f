// A network's plan for one input size: the primitives in order, and which
// buffer each of their arguments is. Layers add to it through a PlanBuilder.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/layer.h"
#include "runtime/lexnet.h"
#include "runtime/quantized_product.h"

namespace lexiren::runtime {

// A [count, columns] matrix stored by rows.
inline dnnl::memory::desc rows(dnnl::memory::dim count, dnnl::memory::dim columns) {
  return dnnl::memory::desc({count, columns}, dnnl::memory::data_type::f32, Tag::ab);
}

struct Pass;

// A plan is made once and shared: every thread that runs it does so
// through a Pass of its own, its buffers and memories. Every primitive in
// it takes its scratchpad from the pass (onednn::ownScratchpad), so that
// threads can run it at once.
struct Plan {
  static constexpr int kInputImage = -1;  // a binding's slot: the caller's image
  static constexpr int kFixed = -2;       // a binding's slot: weights, never moved
  // A binding's slot: the integer weights, the bias or the column scales
  // of the running thread's own 8-bit product for the binding's op.
  static constexpr int kQuantizedWeights = -3, kQuantizedBias = -4, kQuantizedScales = -5;
  struct Binding {
    dnnl::memory::desc md;
    dnnl::memory fixed;  // for kFixed
    int slot = kFixed;
    std::size_t offset = 0;  // in floats
    std::size_t op = 0;      // for the quantized slots
  };
  struct Step {
    dnnl::primitive primitive;
    // Work of our own in place of a primitive, on the calling thread, with
    // the pass's data in place.
    std::function<void(Pass&)> host;
    std::unordered_map<int, int> args;  // argument -> binding
    // On one thread whatever the network's count: a product with few rows
    // may be shared out along its sums, whose order would then depend on
    // the number of threads, and so would the last bits of the result.
    bool serial = false;
    std::size_t op = 0;  // for errors
    dnnl::memory::desc scratchpad;  // what the primitive asks of the pass
  };
  std::vector<Shape> shapes;   // per tensor
  std::vector<int> slotOf;     // per tensor
  std::vector<std::size_t> slotSizes;  // in floats
  std::vector<Binding> bindings;
  std::vector<Step> steps;
  std::size_t scratchpadBytes = 0;  // the most any step asks for
};

// One thread's run of a shared plan: a memory per binding and per step's
// scratchpad, their data in that thread's own buffers, and its own 8-bit
// products (their integers change with every input). It does not keep its
// plan: the shared plans alone decide how many are kept.
struct Pass {
  std::weak_ptr<const Plan> plan;
  std::vector<dnnl::memory> memories;     // per binding
  std::vector<dnnl::memory> scratchpads;  // per step; empty where none is asked for
  // Per step, its arguments as oneDNN takes them, made with the pass: a
  // step run then allocates nothing of its own.
  std::vector<std::vector<dnnl_exec_arg_t>> arguments;
  std::map<std::size_t, QuantizedProduct>* quantized = nullptr;  // by op

  template <typename T>
  T* dataOf(int binding) const {
    return static_cast<T*>(memories[static_cast<std::size_t>(binding)].get_data_handle());
  }
  QuantizedProduct& quantizedOf(std::size_t op) const { return quantized->at(op); }
};

// What all of one network's plans share, made once; a PlanBuilder takes
// `mutex` for each look at the maps, as plans are made on several threads.
struct PlanCaches {
  // Which matrix products run in 8-bit integers: those whose inner and
  // column counts both reach this; 0, none.
  long quantizedFrom = 0;
  std::mutex mutex;
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};  // for packing weights, under `mutex`
  // Weights in the layout a convolution asked for, by op.
  std::map<std::size_t, std::vector<std::pair<dnnl::memory::desc, dnnl::memory>>> packed;
  // Matrix products with a run-time row count, which serve every size, by op.
  std::map<std::size_t, dnnl::matmul> products;
  // Products in 8-bit integers, by op: each thread copies the one it runs
  // (the copies share the float weights).
  std::map<std::size_t, std::unique_ptr<QuantizedProduct>> quantized;
};

// Which buffer slot each tensor lives in. A slot is free again once the
// last op that reads its tensor has run. A request takes, among the free
// slots, the smallest one that is big enough; when none is, the biggest
// one, grown; when none is free, a new one. So a plan needs few slots, and
// they stay close to the sizes asked for.
class SlotAllocator {
 public:
  explicit SlotAllocator(std::vector<std::size_t>& sizes) : sizes_(sizes) {}
  int take(std::size_t floats);
  void give(int slot) { free_.push_back(slot); }

 private:
  std::vector<std::size_t>& sizes_;
  std::vector<int> free_;
};

// What a layer sees while it adds its steps: its shapes, its buffers, the
// weights and the shared caches.
class PlanBuilder {
 public:
  PlanBuilder(const Program& program, std::size_t op, Plan& plan, PlanCaches& caches, SlotAllocator& slots)
      : program_(program), op_(op), plan_(plan), caches_(caches), slots_(slots) {}

  const Layer& layer() const { return *program_.layers[op_]; }
  std::size_t opIndex() const { return op_; }
  const Shape& input(std::size_t k = 0) const { return shapeOf(layer().inputs.at(k)); }
  const Shape& output() const { return shapeOf(layer().output); }
  const Shape& shapeOf(int tensor) const { return plan_.shapes[static_cast<std::size_t>(tensor)]; }
  const dnnl::engine& engine() const { return caches_.engine; }

  // Bindings: a tensor's bytes from `offset` floats on, seen as `md`.
  int bind(const dnnl::memory::desc& md, int tensor, std::size_t offset = 0);
  int bindInput(const dnnl::memory::desc& md, std::size_t k = 0, std::size_t offset = 0) {
    return bind(md, layer().inputs.at(k), offset);
  }
  int bindOutput(const dnnl::memory::desc& md, std::size_t offset = 0) { return bind(md, layer().output, offset); }
  int bindScratch(const dnnl::memory::desc& md, int slot);
  int bindFixed(const dnnl::memory& memory);
  // One of the running thread's own 8-bit product's buffers (a Plan::kQuantized slot).
  int bindQuantized(const dnnl::memory::desc& md, int slot);
  // The file's weights in place, seen as `dims` in layout `tag`, from
  // `offset` floats past their start.
  int bindWeights(const Weights& w, const Dims& dims, Tag tag, std::size_t offset = 0) {
    return bindFixed(weights(w, dims, tag, offset));
  }
  dnnl::memory weights(const Weights& w, const Dims& dims, Tag tag, std::size_t offset = 0) const;
  // The file's weights in place, seen as `md`.
  dnnl::memory weights(const Weights& w, const dnnl::memory::desc& md) const;
  // The weights in the layout a primitive asked for, reordered once per layout.
  dnnl::memory packed(const dnnl::memory& plain, const dnnl::memory::desc& wanted);

  // The layer's post-ops as oneDNN attributes. An added residual is a sum:
  // the output takes over the residual's slot, so it is already there.
  dnnl::primitive_attr postOps() const;
  // A product [rows, inner] x [inner, columns] + bias with the rows given
  // at each run, made once for all sizes; `weights` is the layout of the
  // stored [inner, columns] matrix. In `integers`, u8 rows times s8
  // weights, with a scale per column given at each run.
  dnnl::matmul product(dnnl::memory::dim inner, dnnl::memory::dim columns, Tag weights, bool integers = false);
  // The steps of `rows` rows of the layer's input times `weights`
  // ([inner, columns] in layout `layout`) plus `bias`, into its output: in
  // 8-bit integers when the caches ask for it at this size, else in floats.
  void addProduct(dnnl::memory::dim rows, dnnl::memory::dim inner, dnnl::memory::dim columns, const Weights& weights,
                  Tag layout, const Weights& bias);
  // The same with the rows at binding `source` and the float weights in
  // `weights`, which live as long as the network.
  void addProductOf(int source, dnnl::memory::dim rows, dnnl::memory::dim inner, dnnl::memory::dim columns,
                    const dnnl::memory& weights, Tag layout, const Weights& bias);

  // The layer's functions, where a product left them to the host
  // (functions_in_place.h), over `count` floats of binding `output`.
  void addFunctionsOnHost(int output, std::size_t count);

  // A buffer for the layer's own use while it runs.
  int takeScratch(std::size_t floats) { return slots_.take(floats); }
  void giveScratch(int slot) { slots_.give(slot); }

  void addStep(dnnl::primitive primitive, std::unordered_map<int, int> args, bool serial = false);
  // Work of the layer's own, on the running thread.
  void addHostStep(std::function<void(Pass&)> work);

 private:
  const Program& program_;
  std::size_t op_;
  Plan& plan_;
  PlanCaches& caches_;
  SlotAllocator& slots_;
};

// Products with fewer rows than this run on one thread (see Plan::Step).
inline constexpr dnnl::memory::dim kFewRows = 256;

// While it lives, when `serial`, primitives made on this thread are made
// for one thread.
class OneThreadWhile {
 public:
  explicit OneThreadWhile(bool serial);
  ~OneThreadWhile();
  OneThreadWhile(const OneThreadWhile&) = delete;
  OneThreadWhile& operator=(const OneThreadWhile&) = delete;

 private:
  int saved_ = 0;
};

}  // namespace lexiren::runtime
