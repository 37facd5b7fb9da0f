/*
 * Turns a layer's matrix product into entries of a plan: bindings that say where each argument
 * lives, and steps that refer to those bindings by index. Nothing is computed here for an input;
 * the steps carry that work until a Pass runs them in the order they were added. A product becomes
 * one float step, or a host step that makes integers followed by an integer step, and then a host
 * step for functions left out of the primitive. Packed weights, products and 8-bit prototypes are
 * kept per op in the shared caches, under their mutex.
 */
#include "runtime/plan.h"

#include <omp.h>

#include <algorithm>

#include "runtime/functions_in_place.h"
#include "runtime/onednn.h"

namespace lexiren::runtime {

using dnnl::memory;

// A saved count of 0 means nothing was changed; the real maximum is at least 1, so the destructor
// can tell the two cases apart.
OneThreadWhile::OneThreadWhile(bool serial) : saved_(serial ? omp_get_max_threads() : 0) {
  if (serial) omp_set_num_threads(1);
}

OneThreadWhile::~OneThreadWhile() {
  if (saved_ > 0) omp_set_num_threads(saved_);
}

// One pass over the free slots keeps the best so far. With free sizes 100, 400 and 250, a request
// for 200 moves from 100 to 400 to 250 and takes 250; a request for 500 takes 400 and grows it to
// 500.
int SlotAllocator::take(std::size_t floats) {
  int best = -1;
  for (int slot : free_) {
    const bool fits = sizes_[static_cast<std::size_t>(slot)] >= floats;
    if (best < 0) {
      best = slot;
      continue;
    }
    const std::size_t size = sizes_[static_cast<std::size_t>(slot)], bestSize = sizes_[static_cast<std::size_t>(best)];
    const bool bestFits = bestSize >= floats;
    // If just one of the two fits, it wins; if both fit, the smaller; if neither, the larger,
    // which needs the least growth. On a tie the earlier one stays.
    if (fits != bestFits ? fits : (fits ? size < bestSize : size > bestSize)) best = slot;
  }
  if (best < 0) {
    best = static_cast<int>(sizes_.size());
    sizes_.push_back(0);
  } else {
    free_.erase(std::find(free_.begin(), free_.end(), best));
  }
  auto& size = sizes_[static_cast<std::size_t>(best)];
  // A slot keeps the largest size asked of it, so its final size is known once the last request is
  // made.
  size = std::max(size, floats);
  return best;
}

int PlanBuilder::bind(const memory::desc& md, int tensor, std::size_t offset) {
  // The slot is looked up now, so the tensor must have been given one before it is bound.
  plan_.bindings.push_back({md, {}, plan_.slotOf[static_cast<std::size_t>(tensor)], offset});
  return static_cast<int>(plan_.bindings.size() - 1);
}

int PlanBuilder::bindScratch(const memory::desc& md, int slot) {
  plan_.bindings.push_back({md, {}, slot, 0});
  return static_cast<int>(plan_.bindings.size() - 1);
}

int PlanBuilder::bindFixed(const memory& m) {
  plan_.bindings.push_back({m.get_desc(), m, Plan::kFixed, 0});
  return static_cast<int>(plan_.bindings.size() - 1);
}

int PlanBuilder::bindQuantized(const memory::desc& md, int slot) {
  // The op is kept because each thread has its own product per op, found when a pass is set up or
  // run.
  plan_.bindings.push_back({md, {}, slot, 0, op_});
  return static_cast<int>(plan_.bindings.size() - 1);
}

memory PlanBuilder::weights(const Weights& w, const Dims& dims, Tag tag, std::size_t offset) const {
  // oneDNN only reads weights, but takes them as writable.
  return memory(memory::desc(dims, memory::data_type::f32, tag), caches_.engine,
                const_cast<float*>(program_.at(w)) + offset);
}

memory PlanBuilder::weights(const Weights& w, const memory::desc& md) const {
  return memory(md, caches_.engine, const_cast<float*>(program_.at(w)));
}

memory PlanBuilder::packed(const memory& plain, const memory::desc& wanted) {
  if (plain.get_desc() == wanted) return plain;
  // Held through the reorder too: the stream is shared, and a second builder wanting the same
  // layout then finds the finished copy.
  const std::lock_guard lock(caches_.mutex);
  auto& cached = caches_.packed[op_];
  // The match is on op and layout alone, so an op must not ask for two different sets of weights
  // in one layout.
  for (auto& [md, m] : cached)
    if (md == wanted) return m;
  memory m(wanted, caches_.engine);
  dnnl::reorder(plain, m).execute(caches_.stream, const_cast<memory&>(plain), m);
  // The copy must be complete before the cache hands it to other threads.
  caches_.stream.wait();
  cached.emplace_back(wanted, m);
  return m;
}

dnnl::primitive_attr PlanBuilder::postOps() const {
  dnnl::post_ops post;
  for (const PostOp& p : layer().post) {
    if (p.add)
      post.append_sum(1.0f);
    else
      onednn::appendFunction(post, p.function, p.alpha, p.beta);
  }
  dnnl::primitive_attr attr;
  attr.set_post_ops(post);
  return attr;
}

dnnl::matmul PlanBuilder::product(memory::dim inner, memory::dim columns, Tag weights, bool integers) {
  const std::lock_guard lock(caches_.mutex);
  // A hit ignores the arguments: an op must ask for the same sizes, layout and number type each
  // time, whatever its row count.
  auto found = caches_.products.find(op_);
  if (found != caches_.products.end()) return found->second;
  constexpr auto kF32 = memory::data_type::f32;
  const memory::dim rows = DNNL_RUNTIME_DIM_VAL;
  const memory::desc bias({1, columns}, kF32, Tag::ab);
  // Functions meant for the host are left out of the primitive; addFunctionsOnHost adds them as a
  // step after it.
  dnnl::primitive_attr attr = runsOnHost(layer().post) ? dnnl::primitive_attr() : postOps();
  if (integers) onednn::scaleColumnsAtRun(attr);  // one per column, given at each run
  dnnl::matmul made(onednn::product(caches_.engine,
                                    memory::desc({rows, inner}, integers ? memory::data_type::u8 : kF32, Tag::ab),
                                    memory::desc({inner, columns}, integers ? memory::data_type::s8 : kF32, weights),
                                    &bias, memory::desc({rows, columns}, kF32, Tag::ab), attr));
  caches_.products.emplace(op_, made);
  return made;
}

void PlanBuilder::addProduct(memory::dim rows, memory::dim inner, memory::dim columns, const Weights& weights,
                             Tag layout, const Weights& bias) {
  addProductOf(bindInput(runtime::rows(rows, inner)), rows, inner, columns, this->weights(weights, {inner, columns}, layout),
               layout, bias);
}

void PlanBuilder::addProductOf(int source, memory::dim rows, memory::dim inner, memory::dim columns,
                               const memory& weights, Tag layout, const Weights& bias) {
  // A product with few rows may be shared out along its sums (see Step).
  const bool serial = rows < kFewRows;
  // With a threshold of 256, a 512 x 256 product runs in integers and a 512 x 128 one in floats.
  const bool quantized = caches_.quantizedFrom > 0 && inner >= caches_.quantizedFrom && columns >= caches_.quantizedFrom;
  const int output = bindOutput(runtime::rows(rows, columns));
  if (!quantized) {
    addStep(product(inner, columns, layout),
            {{DNNL_ARG_SRC, source},
             {DNNL_ARG_DST, output},
             {DNNL_ARG_WEIGHTS, bindFixed(weights)},
             {DNNL_ARG_BIAS, bindWeights(bias, {1, columns}, Tag::ab)}},
            serial);
    addFunctionsOnHost(output, static_cast<std::size_t>(rows * columns));
    return;
  }
  constexpr auto kU8 = memory::data_type::u8, kS8 = memory::data_type::s8, kF32 = memory::data_type::f32;
  {
    // This lock must end with its block: product() below takes the same mutex, which is not
    // recursive.
    const std::lock_guard lock(caches_.mutex);
    auto& prototype = caches_.quantized[op_];
    if (!prototype)
      prototype = std::make_unique<QuantizedProduct>(static_cast<const float*>(weights.get_data_handle()),
                                                     program_.at(bias), static_cast<std::size_t>(inner),
                                                     static_cast<std::size_t>(columns), layout);
  }
  // The rows' integers live in a scratch slot while the product runs.
  const int scratch = takeScratch(static_cast<std::size_t>((rows * inner + 3) / 4));
  // Slots are sized in floats but hold bytes here, hence the rounding up: 3 rows of 5 are 15
  // bytes, so 4 floats.
  const int integers = bindScratch(memory::desc({rows, inner}, kU8, Tag::ab), scratch);
  const auto count = static_cast<std::size_t>(rows);
  // A local copy, so that the step captures the value and not the builder, which it may outlive.
  const std::size_t op = op_;
  // Must come before the product: it writes the row integers and also the weights, scales and bias
  // the next step reads.
  addHostStep([op, source, integers, count](Pass& pass) {
    pass.quantizedOf(op).prepare(pass.dataOf<const float>(source), count, pass.dataOf<std::uint8_t>(integers));
  });
  // The integer weights lie by rows whatever `layout` says, since QuantizedProduct rearranges
  // them.
  addStep(product(inner, columns, Tag::ab, true),
          {{DNNL_ARG_SRC, integers},
           {DNNL_ARG_WEIGHTS, bindQuantized(memory::desc({inner, columns}, kS8, Tag::ab), Plan::kQuantizedWeights)},
           {DNNL_ARG_BIAS, bindQuantized(memory::desc({1, columns}, kF32, Tag::ab), Plan::kQuantizedBias)},
           {onednn::columnScales(), bindQuantized(memory::desc({columns}, kF32, Tag::a), Plan::kQuantizedScales)},
           {DNNL_ARG_DST, output}},
          serial);
  // Given back at planning time: steps added later may reuse the slot, as they run after the
  // product has read it.
  giveScratch(scratch);
  addFunctionsOnHost(output, static_cast<std::size_t>(rows * columns));
}

void PlanBuilder::addFunctionsOnHost(int output, std::size_t count) {
  if (!runsOnHost(layer().post)) return;
  // The functions are copied into the step, so it needs nothing from the builder when it runs.
  addHostStep([output, count, post = layer().post](Pass& pass) {
    functionsInPlace({pass.dataOf<float>(output), count}, post);
  });
}

void PlanBuilder::addHostStep(std::function<void(Pass&)> work) {
  plan_.steps.push_back({{}, std::move(work), {}, false, op_, {}});
}

void PlanBuilder::addStep(dnnl::primitive primitive, std::unordered_map<int, int> args, bool serial) {
  // Asked for before the primitive is moved into the step.
  const memory::desc scratchpad = onednn::scratchpadOf(primitive);
  // The largest, not the sum, as steps run one after another: needs of 64, 256 and 128 bytes give
  // 256.
  plan_.scratchpadBytes = std::max(plan_.scratchpadBytes, scratchpad.get_size());
  plan_.steps.push_back({std::move(primitive), {}, std::move(args), serial, op_, scratchpad});
}

}  // namespace lexiren::runtime
