/*
 * Assembles a plan as a list of steps whose arguments are indexes into plan_.bindings. A binding
 * pairs a memory, made without a buffer unless it is fixed, with the slot and offset that locate
 * its data. Packed weights and matrix products are kept in caches_ under the operation's number,
 * so later requests for the same operation reuse them.
 */
#include "recognition/engine/plan.h"

#include <algorithm>

namespace lexiren::engine {

using dnnl::memory;

// Takes the smallest free slot that fits, or failing that the largest, which has least to grow.
// With free slots of 100, 300 and 500, a request for 200 gets the 300 and one for 600 enlarges the
// 500. A new slot is made only when none is free.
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
    if (fits != bestFits ? fits : (fits ? size < bestSize : size > bestSize)) best = slot;
  }
  if (best < 0) {
    best = static_cast<int>(sizes_.size());
    sizes_.push_back(0);
  } else {
    free_.erase(std::find(free_.begin(), free_.end(), best));
  }
  auto& size = sizes_[static_cast<std::size_t>(best)];
  // A slot keeps the largest size asked of it, so its size is final only after the last take.
  size = std::max(size, floats);
  return best;
}

int PlanBuilder::bind(const memory::desc& md, int tensor, std::size_t offset) {
  const int slot = plan_.slotOf[static_cast<std::size_t>(tensor)];
  plan_.bindings.push_back({memory(md, caches_.engine, DNNL_MEMORY_NONE), slot, offset});
  return static_cast<int>(plan_.bindings.size() - 1);
}

int PlanBuilder::bindScratch(const memory::desc& md, int slot) {
  plan_.bindings.push_back({memory(md, caches_.engine, DNNL_MEMORY_NONE), slot, 0});
  return static_cast<int>(plan_.bindings.size() - 1);
}

int PlanBuilder::bindFixed(const memory& m) {
  plan_.bindings.push_back({m, Plan::kFixed, 0});
  return static_cast<int>(plan_.bindings.size() - 1);
}

// The memory wraps the program's own floats without copying, so the program must outlive it. The
// offset counts floats, not bytes.
memory PlanBuilder::weights(const Weights& w, const Dims& dims, Tag tag, std::size_t offset) const {
  // oneDNN only reads weights, but takes them as writable.
  return memory(memory::desc(dims, memory::data_type::f32, tag), caches_.engine,
                const_cast<float*>(program_.at(w)) + offset);
}

memory PlanBuilder::packed(const memory& plain, const memory::desc& wanted) {
  if (plain.get_desc() == wanted) return plain;
  // The cache tells entries apart by operation and layout, not by values: one operation can pack
  // only one set of weights per layout.
  auto& cached = caches_.packed[op_];
  for (auto& [md, m] : cached)
    if (md == wanted) return m;
  memory m(wanted, caches_.engine);
  dnnl::reorder(plain, m).execute(caches_.stream, const_cast<memory&>(plain), m);
  // The copy has to be complete before the memory is shared through the cache.
  caches_.stream.wait();
  cached.emplace_back(wanted, m);
  return m;
}

dnnl::primitive_attr PlanBuilder::postOps() const {
  dnnl::post_ops post;
  // oneDNN applies these in the order they are appended. A sum adds to what the destination
  // already holds, so the other operand must be in the output buffer before the step runs.
  for (const PostOp& p : layer().post) {
    if (p.add)
      post.append_sum(1.0f);
    else
      post.append_eltwise(1.0f, p.function, p.alpha, p.beta);
  }
  dnnl::primitive_attr attr;
  attr.set_post_ops(post);
  return attr;
}

dnnl::matmul PlanBuilder::product(memory::dim inner, memory::dim columns, Tag weights) {
  auto found = caches_.products.find(op_);
  if (found != caches_.products.end()) return found->second;
  constexpr auto kF32 = memory::data_type::f32;
  // The row count is left open until execution, so one primitive serves images of every size. It
  // is also why the cache needs no size in its key.
  const memory::dim rows = DNNL_RUNTIME_DIM_VAL;
  dnnl::matmul::desc desc(memory::desc({rows, inner}, kF32, Tag::ab), memory::desc({inner, columns}, kF32, weights),
                          memory::desc({1, columns}, kF32, Tag::ab), memory::desc({rows, columns}, kF32, Tag::ab));
  dnnl::matmul made(dnnl::matmul::primitive_desc(desc, postOps(), caches_.engine));
  caches_.products.emplace(op_, made);
  return made;
}

void PlanBuilder::addStep(dnnl::primitive primitive, std::unordered_map<int, int> args, bool serial) {
  plan_.steps.push_back({std::move(primitive), std::move(args), serial, op_});
}

}  // namespace lexiren::engine
