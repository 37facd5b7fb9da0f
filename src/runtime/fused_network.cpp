#include "runtime/fused_network.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <list>

#include <oneapi/dnnl/dnnl.hpp>

#include "host/host.h"
#include "runtime/lexnet.h"
#include "runtime/plan.h"

namespace lexiren::runtime {

namespace {

// Plans kept per network: a plan costs 15-50 ms to make and a few MB to
// keep (measured on 30 small images: 48 kept took the peak from 374 MB to
// 489 MB, at the same speed).
constexpr std::size_t kPlansKept = 8;
constexpr std::size_t kNever = SIZE_MAX;

// Buffers shared by every size's plan, grown to the largest need, aligned
// to 64 bytes: some of oneDNN's kernels store with aligned instructions.
// Large ones are asked for in huge pages: on a virtual machine, the first
// pass at a new size otherwise spends most of its time faulting in 4 KiB
// pages (measured: 870 ms against 186 ms for later passes at 960x1344).
struct AlignedFree {
  void operator()(float* p) const { std::free(p); }
};
struct Slot {
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::unique_ptr<float[], AlignedFree> data;
  std::size_t capacity = 0;
  void grow(std::size_t floats) {
    const bool huge = floats * sizeof(float) >= kHugePage;
    const std::size_t alignment = huge ? kHugePage : 64;
    const std::size_t bytes = (floats * sizeof(float) + alignment - 1) / alignment * alignment;
    data.reset();  // the old buffer goes first, so that both are never held
    data.reset(static_cast<float*>(std::aligned_alloc(alignment, bytes)));
    if (!data) throw std::bad_alloc();
    if (huge) madvise(data.get(), bytes, MADV_HUGEPAGE);  // advice only; fine if refused
    capacity = floats;
  }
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

  std::string failure(std::size_t op, int tensor, const std::string& why) const {
    return "the " + what + " network, " + program.describeOp(op) + " on " + program.describeTensor(tensor) + ": " + why;
  }
};

struct FusedNetwork::Runtime {
  PlanCaches caches;
  std::vector<Slot> slots;
  // Plans for the input sizes seen last; each costs some milliseconds to make.
  std::list<std::pair<cv::Size, Plan>> plans;
};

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

FusedNetwork::FusedNetwork(const std::filesystem::path& file, const char* what, int threads)
    : threads_(std::max(threads, 1)) {
  const std::string path = file.string();
  try {
    auto loaded = std::make_shared<Loaded>();
    loaded->what = what;
    loaded->program = parseProgram(host::readFile(path));
    findLiveness(*loaded);
    loaded_ = std::move(loaded);
    runtime_ = std::make_unique<Runtime>();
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
  other.runtime_ = std::make_unique<Runtime>();
  other.runtime_->caches.quantizedFrom = quantizedFrom;
  other.threads_ = threads_;
  return other;
}

int FusedNetwork::inputHeight() const { return loaded_->program.height; }

FusedNetwork::~FusedNetwork() = default;
FusedNetwork::FusedNetwork(FusedNetwork&&) noexcept = default;
FusedNetwork& FusedNetwork::operator=(FusedNetwork&&) noexcept = default;

cv::Mat FusedNetwork::forward(const cv::Mat& image) {
  const Program& program = loaded_->program;
  CV_Assert(image.type() == CV_MAKETYPE(CV_32F, program.channels) && image.isContinuous() && (program.height == 0 || image.rows == program.height));
  // oneDNN's primitives run on OpenMP threads of the calling thread's own
  // team; a reader's team is itself alone, since the readers are the threads.
  omp_set_num_threads(threads_);
  auto& plans = runtime_->plans;
  auto found = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.first == image.size(); });
  if (found != plans.end()) {
    plans.splice(plans.begin(), plans, found);
  } else {
    plans.emplace_front(image.size(), makePlan(*loaded_, runtime_->caches, image.size()));
    if (plans.size() > kPlansKept) plans.pop_back();
  }
  Plan& plan = plans.front().second;

  auto& slots = runtime_->slots;
  if (slots.size() < plan.slotSizes.size()) slots.resize(plan.slotSizes.size());
  for (std::size_t s = 0; s < plan.slotSizes.size(); ++s)
    if (slots[s].capacity < plan.slotSizes[s]) slots[s].grow(plan.slotSizes[s]);
  for (auto& binding : plan.bindings) {
    if (binding.slot == Plan::kFixed) continue;
    float* base = binding.slot == Plan::kInputImage ? const_cast<float*>(image.ptr<float>())
                                                    : slots[static_cast<std::size_t>(binding.slot)].data.get();
    binding.handle.set_data_handle(base + binding.offset);
  }
  for (auto& step : plan.steps) {
    if (step.host) {
      step.host(plan);
      continue;
    }
    if (threads_ > 1) omp_set_num_threads(step.serial ? 1 : threads_);
    std::unordered_map<int, dnnl::memory> args;
    for (auto [arg, b] : step.args) args.emplace(arg, plan.bindings[static_cast<std::size_t>(b)].handle);
    try {
      step.primitive.execute(runtime_->caches.stream, args);
    } catch (const dnnl::error& error) {
      const Layer& layer = *program.layers[step.op];
      throw NetworkFailure(loaded_->failure(step.op, layer.inputs.empty() ? layer.output : layer.inputs[0],
                                            error.what()));
    }
  }
  runtime_->caches.stream.wait();
  const Shape& out = plan.shapes[static_cast<std::size_t>(program.output)];
  const float* result = slots[static_cast<std::size_t>(plan.slotOf[static_cast<std::size_t>(program.output)])].data.get();
  return cv::Mat(static_cast<int>(out.height * out.width), static_cast<int>(out.channels), CV_32F,
                 const_cast<float*>(result))
      .clone();
}

}  // namespace lexiren::runtime
