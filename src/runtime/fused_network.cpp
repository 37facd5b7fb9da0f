#include "runtime/fused_network.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include <oneapi/dnnl/dnnl.hpp>

#include "host/host.h"
#include "runtime/lexnet.h"
#include "runtime/plan.h"

namespace lexiren::runtime {

namespace {

// Plans kept: a plan costs 15-50 ms to make and a few MB to keep
// (measured on 30 small images: 48 kept took the peak from 374 MB to 489
// MB, at the same speed). Twins share theirs, and each keeps passes for the
// sizes it ran last, as long as their plans are kept.
constexpr std::size_t kPlansShared = 16;
constexpr std::size_t kPassesKept = 8;
constexpr std::size_t kNever = SIZE_MAX;

// Buffers shared by every size's plan, grown to the largest need, aligned
// to 64 bytes at least: some of oneDNN's kernels store with aligned
// instructions. Large ones are mappings of their own and grow with mremap,
// keeping the pages already touched: a page is zeroed once, when first
// used, not again each time a larger image comes. They are not advised
// into huge pages: on a virtual machine that hands freed memory back to
// its host, a fresh huge page took 4 ms to fault in (0.5 GB/s, against
// 3.2 for small pages), and 8 A4 pages spent 2.1-2.3 s in the kernel with
// the advice, 1.3-1.4 s without, at the same user time.
class Slot {
 public:
  static constexpr std::size_t kMappedFrom = std::size_t{2} << 20;  // bytes
  Slot() = default;
  Slot(Slot&& other) noexcept { *this = std::move(other); }
  Slot& operator=(Slot&& other) noexcept {
    std::swap(data_, other.data_), std::swap(bytes_, other.bytes_), std::swap(mapped_, other.mapped_);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }
  ~Slot() { release(); }

  float* data() const { return data_; }
  void grow(std::size_t floats) {
    constexpr std::size_t kAlignment = 64;
    const std::size_t bytes = (floats * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    const bool mapped = bytes >= kMappedFrom;
    if (mapped && mapped_) {
      void* moved = mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<float*>(moved), bytes_ = bytes;
    } else {
      release();  // the old buffer goes first, so that both are never held
      void* fresh = mapped ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : std::aligned_alloc(kAlignment, bytes);
      if (fresh == (mapped ? MAP_FAILED : nullptr)) throw std::bad_alloc();
      data_ = static_cast<float*>(fresh), bytes_ = bytes, mapped_ = mapped;
    }
    capacity = floats;
  }
  std::size_t capacity = 0;

 private:
  void release() {
    if (mapped_) munmap(data_, bytes_);
    else std::free(data_);
    data_ = nullptr, bytes_ = 0, mapped_ = false, capacity = 0;
  }
  float* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

// Every tensor an op reads: its inputs and an added residual.
template <typename Visit>
void forEachRead(const Layer& layer, Visit visit) {
  for (int t : layer.inputs) visit(t);
  for (const PostOp& p : layer.post)
    if (p.add) visit(p.tensor);
}

int residualOf(const Layer& layer) {
  for (const PostOp& p : layer.post)
    if (p.add) return p.tensor;
  return -1;
}

}  // namespace

struct FusedNetwork::Loaded {
  std::string what;  // the network, in errors
  Program program;
  // The tensor whose bytes each tensor is (views share them), and the last
  // op that reads those bytes (the output's: after the last op).
  std::vector<int> root;
  std::vector<std::size_t> lastUse;
  // Every twin's plans, by precision (quantizedFrom) and thread count.
  mutable std::mutex mutex;
  mutable std::map<std::pair<long, int>, std::shared_ptr<Plans>> plans;

  std::string failure(std::size_t op, int tensor, const std::string& why) const {
    return "the " + what + " network, " + program.describeOp(op) + " on " + program.describeTensor(tensor) + ": " + why;
  }
  std::shared_ptr<Plans> plansFor(long quantizedFrom, int threads) const;
};

// The plans of every twin of one precision and thread count: each size's
// is made once, by the first twin to need it, while the others that need
// it wait.
struct FusedNetwork::Plans {
  PlanCaches caches;
  std::mutex mutex;  // for `kept` and `made`
  struct Kept {
    cv::Size size;
    std::uint64_t id;
    std::shared_future<std::shared_ptr<const Plan>> plan;
  };
  std::list<Kept> kept;  // the sizes asked for last first
  std::uint64_t made = 0;

  std::shared_ptr<const Plan> planFor(const Loaded& loaded, cv::Size size);
};

struct FusedNetwork::Runtime {
  dnnl::stream stream;
  std::vector<Slot> slots;
  Slot scratchpad;
  std::map<std::size_t, QuantizedProduct> quantized;  // this network's own, by op
  std::list<std::pair<cv::Size, Pass>> passes;        // the sizes run last first

  explicit Runtime(const dnnl::engine& engine) : stream(engine) {}
};

std::shared_ptr<FusedNetwork::Plans> FusedNetwork::Loaded::plansFor(long quantizedFrom, int threads) const {
  const std::lock_guard lock(mutex);
  auto& found = plans[{quantizedFrom, threads}];
  if (!found) {
    found = std::make_shared<Plans>();
    found->caches.quantizedFrom = quantizedFrom;
  }
  return found;
}

namespace {

void findLiveness(FusedNetwork::Loaded& loaded) {
  const Program& program = loaded.program;
  const auto tensors = static_cast<std::size_t>(program.tensors);
  loaded.root.resize(tensors);
  for (std::size_t t = 0; t < tensors; ++t) loaded.root[t] = static_cast<int>(t);
  loaded.lastUse.assign(tensors, 0);
  for (std::size_t i = 0; i < program.layers.size(); ++i) {
    const Layer& layer = *program.layers[i];
    if (layer.isView()) loaded.root[static_cast<std::size_t>(layer.output)] = loaded.root[static_cast<std::size_t>(layer.inputs[0])];
    forEachRead(layer, [&](int t) { loaded.lastUse[static_cast<std::size_t>(loaded.root[static_cast<std::size_t>(t)])] = i; });
  }
  loaded.lastUse[static_cast<std::size_t>(loaded.root[static_cast<std::size_t>(program.output)])] = program.layers.size();
}

// The plan for one input size: each op's output shape, the slot its output
// lives in, and its steps; a slot is given back once its tensor's last
// reader has its steps.
Plan makePlan(const FusedNetwork::Loaded& loaded, PlanCaches& caches, cv::Size size) {
  const Program& program = loaded.program;
  Plan plan;
  plan.shapes.resize(static_cast<std::size_t>(program.tensors));
  plan.slotOf.assign(static_cast<std::size_t>(program.tensors), Plan::kFixed);
  plan.shapes[0] = {true, program.channels, size.height, size.width};
  plan.slotOf[0] = Plan::kInputImage;
  std::vector<std::size_t> lastUse = loaded.lastUse;
  auto rootOf = [&](int t) { return static_cast<std::size_t>(loaded.root[static_cast<std::size_t>(t)]); };
  SlotAllocator slots(plan.slotSizes);

  for (std::size_t i = 0; i < program.layers.size(); ++i) {
    const Layer& layer = *program.layers[i];
    const auto out = static_cast<std::size_t>(layer.output);
    try {
      std::vector<Shape> inputs;
      for (int t : layer.inputs) inputs.push_back(plan.shapes[static_cast<std::size_t>(t)]);
      const int residual = residualOf(layer);  // the loader checked that the kind takes it
      const Shape shape = layer.outputShape(inputs);
      if (shape.height <= 0 || shape.width <= 0 || shape.channels <= 0)
        throw std::runtime_error("input too small: an empty output");
      plan.shapes[out] = shape;
      if (layer.isView()) {
        plan.slotOf[out] = plan.slotOf[rootOf(layer.inputs[0])];
        continue;
      }
      if (residual >= 0) {
        // The output takes over the residual's slot, read for the last time
        // here: the product adds it in place.
        const std::size_t r = rootOf(residual);
        if (r == 0 || lastUse[r] != i || plan.shapes[static_cast<std::size_t>(residual)].size() != shape.size())
          throw std::runtime_error("a residual that is the input, of another size, or read after its add");
        plan.slotOf[out] = plan.slotOf[r];
        lastUse[r] = kNever;
      } else {
        plan.slotOf[out] = slots.take(static_cast<std::size_t>(shape.size()));
      }
      PlanBuilder builder(program, i, plan, caches, slots);
      layer.build(builder);
    } catch (const std::exception& error) {
      throw NetworkFailure(loaded.failure(i, layer.inputs.empty() ? layer.output : layer.inputs[0], error.what()));
    }
    forEachRead(layer, [&](int t) {
      const std::size_t r = rootOf(t);
      if (r != 0 && lastUse[r] == i && plan.slotOf[r] >= 0) {
        slots.give(plan.slotOf[r]);
        lastUse[r] = kNever;  // given back once
      }
    });
  }
  return plan;
}

}  // namespace

std::shared_ptr<const Plan> FusedNetwork::Plans::planFor(const Loaded& loaded, cv::Size size) {
  std::promise<std::shared_ptr<const Plan>> making;
  std::shared_future<std::shared_ptr<const Plan>> plan;
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex);
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.size == size; });
    if (found != kept.end()) {
      kept.splice(kept.begin(), kept, found);
      plan = kept.front().plan;
    } else {
      id = ++made;
      plan = making.get_future().share();
      kept.push_front({size, id, plan});
      if (kept.size() > kPlansShared) kept.pop_back();
    }
  }
  if (id != 0) {
    try {
      making.set_value(std::make_shared<const Plan>(makePlan(loaded, caches, size)));
    } catch (...) {
      // Not kept: a later pass at this size tries again.
      making.set_exception(std::current_exception());
      const std::lock_guard lock(mutex);
      kept.remove_if([&](const Kept& k) { return k.id == id; });
    }
  }
  return plan.get();
}

namespace {

QuantizedProduct& ownQuantized(std::map<std::size_t, QuantizedProduct>& own, PlanCaches& caches, std::size_t op) {
  auto found = own.find(op);
  if (found != own.end()) return found->second;
  const std::lock_guard lock(caches.mutex);
  return own.emplace(op, *caches.quantized.at(op)).first->second;
}

// A network's memories for each of a plan's bindings and scratchpads: the
// fixed ones the plan's, the quantized ones in its own products, the rest
// pointed into its buffers before each run.
Pass passOf(const std::shared_ptr<const Plan>& plan, PlanCaches& caches, std::map<std::size_t, QuantizedProduct>& own) {
  Pass pass;
  pass.quantized = &own;
  for (const Plan::Binding& binding : plan->bindings) {
    if (binding.slot == Plan::kFixed) {
      pass.memories.push_back(binding.fixed);
      continue;
    }
    void* data = DNNL_MEMORY_NONE;
    if (binding.slot <= Plan::kQuantizedWeights) {
      QuantizedProduct& q = ownQuantized(own, caches, binding.op);
      data = binding.slot == Plan::kQuantizedWeights ? static_cast<void*>(q.weights())
             : binding.slot == Plan::kQuantizedBias  ? static_cast<void*>(q.bias())
                                                     : static_cast<void*>(q.scales());
    }
    pass.memories.emplace_back(binding.md, caches.engine, data);
  }
  for (const Plan::Step& step : plan->steps) {
    pass.scratchpads.push_back(step.scratchpad.get_size() > 0
                                   ? dnnl::memory(step.scratchpad, caches.engine, DNNL_MEMORY_NONE)
                                   : dnnl::memory());
    std::vector<dnnl_exec_arg_t>& arguments = pass.arguments.emplace_back();
    for (auto [arg, b] : step.args) arguments.push_back({arg, pass.memories[static_cast<std::size_t>(b)].get()});
    if (pass.scratchpads.back()) arguments.push_back({DNNL_ARG_SCRATCHPAD, pass.scratchpads.back().get()});
  }
  pass.plan = plan;
  return pass;
}

}  // namespace

FusedNetwork::FusedNetwork(const std::filesystem::path& file, const char* what, int threads)
    : FusedNetwork(host::InputFile(file.string()), what, threads) {}

FusedNetwork::FusedNetwork(const host::InputFile& file, const char* what, int threads) : threads_(std::max(threads, 1)) {
  const std::string& path = file.path();
  try {
    auto loaded = std::make_shared<Loaded>();
    loaded->what = what;
    loaded->program = parseProgram(file.read(UINT64_MAX));
    findLiveness(*loaded);
    loaded_ = std::move(loaded);
    plans_ = loaded_->plansFor(0, threads_);
    runtime_ = std::make_unique<Runtime>(plans_->caches.engine);
  } catch (const host::SystemError&) {
    throw;
  } catch (const std::exception& error) {
    throw host::SystemError(std::string("Cannot load the ") + what + " model " + host::quotedForReport(path) + ": " +
                            error.what());
  }
}

FusedNetwork FusedNetwork::twin(long quantizedFrom) const {
  FusedNetwork other;
  other.loaded_ = loaded_;
  other.plans_ = loaded_->plansFor(quantizedFrom, threads_);
  other.runtime_ = std::make_unique<Runtime>(other.plans_->caches.engine);
  other.threads_ = threads_;
  return other;
}

int FusedNetwork::inputHeight() const { return loaded_->program.height; }

std::uint64_t FusedNetwork::plansMade() const {
  const std::lock_guard lock(plans_->mutex);
  return plans_->made;
}

FusedNetwork::~FusedNetwork() = default;
FusedNetwork::FusedNetwork(FusedNetwork&&) noexcept = default;
FusedNetwork& FusedNetwork::operator=(FusedNetwork&&) noexcept = default;

Pass& FusedNetwork::passFor(cv::Size size, std::shared_ptr<const Plan>& plan) {
  auto& passes = runtime_->passes;
  auto found = std::find_if(passes.begin(), passes.end(), [&](const auto& p) { return p.first == size; });
  if (found != passes.end() && (plan = found->second.plan.lock())) {
    passes.splice(passes.begin(), passes, found);
    return passes.front().second;
  }
  if (found != passes.end()) passes.erase(found);  // its plan is no longer kept
  plan = plans_->planFor(*loaded_, size);
  passes.emplace_front(size, passOf(plan, plans_->caches, runtime_->quantized));
  if (passes.size() > kPassesKept) passes.pop_back();
  return passes.front().second;
}

cv::Mat FusedNetwork::forward(const cv::Mat& image) { return forwardView(image).clone(); }

cv::Mat FusedNetwork::forwardView(const cv::Mat& image) {
  const Program& program = loaded_->program;
  CV_Assert(image.type() == CV_MAKETYPE(CV_32F, program.channels) && image.isContinuous() && (program.height == 0 || image.rows == program.height));
  // oneDNN's primitives run on OpenMP threads of the calling thread's own
  // team; a reader's team is itself alone, since the readers are the threads.
  omp_set_num_threads(threads_);
  std::shared_ptr<const Plan> held;
  Pass& pass = passFor(image.size(), held);
  const Plan& plan = *held;

  auto& slots = runtime_->slots;
  if (slots.size() < plan.slotSizes.size()) slots.resize(plan.slotSizes.size());
  for (std::size_t s = 0; s < plan.slotSizes.size(); ++s)
    if (slots[s].capacity < plan.slotSizes[s]) slots[s].grow(plan.slotSizes[s]);
  for (std::size_t b = 0; b < plan.bindings.size(); ++b) {
    const Plan::Binding& binding = plan.bindings[b];
    if (binding.slot < 0 && binding.slot != Plan::kInputImage) continue;
    float* base = binding.slot == Plan::kInputImage ? const_cast<float*>(image.ptr<float>())
                                                    : slots[static_cast<std::size_t>(binding.slot)].data();
    pass.memories[b].set_data_handle(base + binding.offset);
  }
  Slot& scratchpad = runtime_->scratchpad;
  const std::size_t scratchFloats = (plan.scratchpadBytes + sizeof(float) - 1) / sizeof(float);
  if (scratchpad.capacity < scratchFloats) scratchpad.grow(scratchFloats);
  for (auto& memory : pass.scratchpads)
    if (memory) memory.set_data_handle(scratchpad.data());

  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const Plan::Step& step = plan.steps[i];
    if (step.host) {
      step.host(pass);
      continue;
    }
    if (threads_ > 1) omp_set_num_threads(step.serial ? 1 : threads_);
    const std::vector<dnnl_exec_arg_t>& arguments = pass.arguments[i];
    try {
      dnnl::error::wrap_c_api(dnnl_primitive_execute(step.primitive.get(), runtime_->stream.get(),
                                                     static_cast<int>(arguments.size()), arguments.data()),
                              "could not execute a primitive");
    } catch (const dnnl::error& error) {
      const Layer& layer = *program.layers[step.op];
      throw NetworkFailure(loaded_->failure(step.op, layer.inputs.empty() ? layer.output : layer.inputs[0],
                                            error.what()));
    }
  }
  runtime_->stream.wait();
  const Shape& out = plan.shapes[static_cast<std::size_t>(program.output)];
  const float* result = slots[static_cast<std::size_t>(plan.slotOf[static_cast<std::size_t>(program.output)])].data();
  return cv::Mat(static_cast<int>(out.height * out.width), static_cast<int>(out.channels), CV_32F,
                 const_cast<float*>(result));
}

}  // namespace lexiren::runtime
