/*
 * Loads a network from a single file and runs it through oneDNN on images whose size may change
 * from call to call. The constructor parses the file into a Program, which twins share and nobody
 * changes afterwards; each network has its own Runtime with buffers, plans and prepared weights.
 * forward asks planFor for the list of primitives for the image's size, points their bindings at
 * the buffers, runs them in order and returns a copy of the output. Since every run writes to the
 * Runtime, one network serves one thread at a time, and a twin is needed for each further thread.
 */
#include "recognition/engine/fused_network.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <bit>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <oneapi/dnnl/dnnl.hpp>

#include "host/host.h"

namespace lexiren::engine {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
constexpr auto kF32 = memory::data_type::f32;
constexpr char kMagic[] = "LEXNET1\n";
static_assert(std::endian::native == std::endian::little, "the weights are read as stored: little-endian floats");
// Without the string's closing NUL, which is not in the file: 8 bytes.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;

enum class OpKind {
  conv, unpool2x2, linear, layernorm, attention, view, mean, avgpool, maxpool, upsample, scaleChannels, add, concat, softmax
};

// One operation oneDNN applies to an op's result before storing it. tensor is set only for an
// addition; function, alpha and beta only for an element-wise function.
struct PostOp {
  bool add = false;  // a residual tensor added, else an element-wise function
  dnnl::algorithm function = dnnl::algorithm::undef;
  float alpha = 0, beta = 0;
  int tensor = -1;
};

// A block of weights in the file. offset counts floats, not bytes, from the start of the weights;
// an empty shape means the op has none.
struct Weights {
  std::size_t offset = 0;
  Dims shape;
};

// One operation of the network as the file describes it. Tensors are named by index, with -1 for
// an absent one; gate is the second operand of add and scaleChannels. Which of the other fields
// count depends on kind.
struct Op {
  OpKind kind{};
  int in = -1, out = -1, gate = -1;
  std::vector<int> inputs;  // concat
  Weights weights, bias, scale, shift;
  std::array<int, 2> stride{1, 1}, kernel{1, 1};  // kernel: the factors of an upsampling
  std::array<int, 4> pad{0, 0, 0, 0};  // top, left, bottom, right
  int group = 1, heads = 0, dim = 0;
  float factor = 1, epsilon = 0;
  std::vector<PostOp> post;
};

// An unknown name throws, so a file with an unsupported op fails when it is loaded and not in the
// middle of a run.
OpKind opKind(const std::string& name) {
  static const std::map<std::string, OpKind> kinds{
      {"conv", OpKind::conv},         {"unpool2x2", OpKind::unpool2x2},
      {"linear", OpKind::linear},     {"layernorm", OpKind::layernorm},
      {"attention", OpKind::attention}, {"view", OpKind::view},
      {"mean", OpKind::mean},         {"avgpool", OpKind::avgpool}, {"maxpool", OpKind::maxpool},
      {"upsample", OpKind::upsample}, {"scale_channels", OpKind::scaleChannels},
      {"add", OpKind::add},           {"concat", OpKind::concat},
      {"softmax", OpKind::softmax}};
  auto found = kinds.find(name);
  if (found == kinds.end()) throw std::runtime_error("unknown op '" + name + "'");
  return found->second;
}

// Leaves the range of a residual's tensor index to parseProgram, which knows the number of
// tensors. A missing alpha or beta counts as 0.
PostOp postOp(const nlohmann::json& j) {
  PostOp post;
  const std::string kind = j.at("kind");
  if (kind == "add") {
    post.add = true;
    post.tensor = j.at("tensor");
    return post;
  }
  static const std::map<std::string, dnnl::algorithm> functions{
      {"hardswish", dnnl::algorithm::eltwise_hardswish}, {"relu", dnnl::algorithm::eltwise_relu},
      {"linear", dnnl::algorithm::eltwise_linear},       {"clip", dnnl::algorithm::eltwise_clip},
      {"swish", dnnl::algorithm::eltwise_swish},         {"sigmoid", dnnl::algorithm::eltwise_logistic}};
  auto found = functions.find(kind);
  if (found == functions.end()) throw std::runtime_error("unknown post-op '" + kind + "'");
  post.function = found->second;
  post.alpha = j.value("alpha", 0.0f);
  post.beta = j.value("beta", 0.0f);
  return post;
}

// A tensor's shape at one width: an image [1, C, H, W] stored channels
// last, or a sequence [T, C] stored by rows. An image one pixel high and a
// sequence are the same bytes.
struct Shape {
  // A sequence has height 1, so size() holds for both kinds.
  bool image = true;
  memory::dim channels = 0, height = 0, width = 0;  // a sequence's steps are its width
  memory::dim size() const { return channels * height * width; }
  memory::desc desc() const {
    return image ? memory::desc({1, channels, height, width}, kF32, Tag::nhwc)
                 : memory::desc({width, channels}, kF32, Tag::ab);
  }
};

}  // namespace

// The parsed network. Only offsets into bytes are kept, no pointers, so they stay right when the
// Program is moved.
struct FusedNetwork::Program {
  int channels = 3, height = 48;
  int tensors = 0, output = -1;
  std::vector<Op> ops;
  // The file as read; the weights are read in place (little-endian floats,
  // as written, at a 64-byte boundary of the file).
  std::string bytes;
  std::size_t weightsStart = 0, weightCount = 0;

  // The const_cast is there because oneDNN takes only non-const pointers; weights are bound as
  // sources and must never be bound as a destination, as twins read the same bytes.
  float* at(const Weights& w) const {
    return reinterpret_cast<float*>(const_cast<char*>(bytes.data()) + weightsStart) + w.offset;
  }
};

namespace {

// Checks that the whole block lies within the file before anyone makes a pointer of it: a shape of
// {8, 3, 3, 3} needs 216 floats from offset on.
Weights weightsOf(const nlohmann::json& j, std::size_t available) {
  Weights w{j.at("offset"), j.at("shape").get<Dims>()};
  memory::dim count = 1;
  for (auto d : w.shape) count *= d;
  if (w.offset + static_cast<std::size_t>(count) > available) throw std::runtime_error("weights out of range");
  return w;
}

// Reads the file's layout: the magic, 8 bytes with the length of the JSON text, the text itself,
// padding up to a multiple of 64, then floats to the end of the file. Any mismatch throws, and the
// constructor turns that into a report with the path.
FusedNetwork::Program parseProgram(std::string file) {
  FusedNetwork::Program program;
  program.bytes = std::move(file);
  const std::string& bytes = program.bytes;
  if (bytes.size() < kMagicSize + 8 || bytes.compare(0, kMagicSize, kMagic) != 0)
    throw std::runtime_error("not a lexiren network file");
  std::uint64_t length = 0;
  // The length is stored lowest byte first, so the loop starts at the highest: the bytes 10 27
  // followed by zeros give 0x2710, or 10000.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[kMagicSize + i]);
  const std::size_t start = kMagicSize + 8;
  // Compared with what is left rather than by adding start, since a huge length could wrap around
  // and pass.
  if (length > bytes.size() - start) throw std::runtime_error("truncated");
  // Rounds up to the next multiple of 64: a text of 100 bytes ends at 16 + 100 = 116, so the
  // weights start at 128.
  const std::size_t weightsStart = (start + length + 63) / 64 * 64;
  if (weightsStart > bytes.size() || (bytes.size() - weightsStart) % sizeof(float) != 0)
    throw std::runtime_error("truncated");
  program.weightsStart = weightsStart;
  program.weightCount = (bytes.size() - weightsStart) / sizeof(float);
  const auto j = nlohmann::json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
  program.channels = j.at("input").at("channels");
  program.height = j.at("input").at("height");
  program.tensors = j.at("tensors");
  program.output = j.at("output");
  const std::size_t available = program.weightCount;
  // planFor uses the ops' tensor indices as vector subscripts without looking at them again, so
  // they are checked here.
  auto tensorIndex = [&](const nlohmann::json& t) {
    const int index = t;
    if (index < 0 || index >= program.tensors) throw std::runtime_error("tensor out of range");
    return index;
  };
  for (const auto& o : j.at("ops")) {
    Op op;
    op.kind = opKind(o.at("op"));
    op.out = tensorIndex(o.at("out"));
    if (o.contains("in")) op.in = tensorIndex(o.at("in"));
    if (o.contains("gate")) op.gate = tensorIndex(o.at("gate"));
    if (o.contains("inputs"))
      for (const auto& t : o.at("inputs")) op.inputs.push_back(tensorIndex(t));
    if (o.contains("weights")) op.weights = weightsOf(o.at("weights"), available);
    if (o.contains("bias")) op.bias = weightsOf(o.at("bias"), available);
    // The key "scale" has two meanings: an object is the weights of a layer normalisation, a
    // number is the factor for attention scores.
    if (o.contains("scale") && o.at("scale").is_object()) op.scale = weightsOf(o.at("scale"), available);
    if (o.contains("scale") && o.at("scale").is_number()) op.factor = o.at("scale");
    if (o.contains("shift")) op.shift = weightsOf(o.at("shift"), available);
    if (o.contains("stride")) op.stride = o.at("stride");
    if (o.contains("kernel")) op.kernel = o.at("kernel");
    // Upsampling factors share the kernel field, so an op is expected to carry one or the other;
    // if both are there, "factor" wins.
    if (o.contains("factor")) op.kernel = o.at("factor");
    if (o.contains("pad")) op.pad = o.at("pad");
    op.group = o.value("group", 1);
    op.heads = o.value("heads", 0);
    op.dim = o.value("dim", 0);
    op.epsilon = o.value("epsilon", 0.0f);
    for (const auto& p : o.at("post")) {
      op.post.push_back(postOp(p));
      if (op.post.back().add) op.post.back().tensor = tensorIndex(p.at("tensor"));
    }
    // The number of dimensions is checked at load because isPointwise and planFor index the shape
    // up to w[3] for a convolution and w[1] for a linear op.
    if (op.kind == OpKind::conv && op.weights.shape.size() != 4)
      throw std::runtime_error("bad convolution weights");
    if (op.kind == OpKind::linear && op.weights.shape.size() != 2) throw std::runtime_error("bad linear weights");
    program.ops.push_back(std::move(op));
  }
  return program;
}

// Buffers shared by every size's plan, grown to the largest need, aligned
// to 64 bytes: some of oneDNN's kernels store with aligned instructions.
// Large ones are asked for in huge pages: on a virtual machine, the first
// pass at a new size otherwise spends most of its time faulting in 4 KiB
// pages (measured: 870 ms against 186 ms for later passes at 960x1344).
struct AlignedFree {
  // The buffers come from aligned_alloc, so they must go to free and not to delete[].
  void operator()(float* p) const { std::free(p); }
};
struct Slot {
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::unique_ptr<float[], AlignedFree> data;
  std::size_t capacity = 0;
  // The old contents are lost, which is fine between runs because no result is kept in a slot. The
  // byte count is rounded up to the alignment, as aligned_alloc expects: 100 floats are 400 bytes
  // and become 448, while 600000 floats are 2400000 bytes, pass the 2 MiB mark and take two huge
  // pages.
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

}  // namespace

// All that depends on the input size: shapes, the assignment of tensors to slots, and the
// primitives in order. It owns no tensor buffers, only slot numbers and sizes, so every plan of a
// network can use the same slots in turn.
struct FusedNetwork::Plan {
  // A tensor, or part of one, as a primitive sees it. offset is in floats and lets several
  // bindings look at different places of one slot, as the q, k and v of attention do.
  struct Binding {
    memory handle;
    int slot = -1;  // -1: the input image, -2: fixed (weights)
    std::size_t offset = 0;
  };
  struct Step {
    dnnl::primitive primitive;
    std::unordered_map<int, int> args;  // argument -> binding
    // On one thread whatever the network's count: a product with few rows
    // may be shared out along its sums, whose order would then depend on
    // the number of threads, and so would the last bits of the result.
    bool serial = false;
  };
  std::vector<Shape> shapes;
  // -1 for the input image, -3 for none. A view keeps -3, so its slot must be looked up through
  // its root.
  std::vector<int> slotOf;  // per tensor
  std::vector<std::size_t> slotSizes;
  std::vector<Binding> bindings;
  std::vector<Step> steps;
};

// What one network changes while running. The engine stands before the stream because the stream
// is made from it. A slot holds the data of whichever plan ran last.
struct FusedNetwork::Runtime {
  dnnl::engine engine{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream{engine};
  std::vector<Slot> slots;
  // Plans for the input sizes seen last; each costs some milliseconds to make.
  std::list<std::pair<cv::Size, Plan>> plans;
  // Weights in the layout each convolution asked for, made once.
  std::map<std::size_t, std::vector<std::pair<memory::desc, memory>>> packed;  // by op
  // The matrix products, which serve every width.
  std::map<std::size_t, dnnl::matmul> products;
};

namespace {

// Plans kept per network: a plan costs 15-50 ms to make and a few MB to
// keep (measured on 30 small images: 48 kept took the peak from 374 MB to
// 489 MB, at the same speed).
constexpr std::size_t kPlansKept = 8;
// Matrix products with fewer rows than this run on one thread. A 1x1 convolution over 3x80 pixels
// has 240 rows and does; over 4x80 it has 320 and is shared out.
constexpr memory::dim kFewRows = 256;

// The residual an op adds to its output, or -1.
int residualOf(const Op& op) {
  for (const PostOp& p : op.post)
    if (p.add) return p.tensor;
  return -1;
}

// Any padding, stride, group or larger kernel breaks the rule of one output row per input pixel
// that the matrix product relies on. The kind is tested before w[2] and w[3], which a linear op's
// shape does not have.
bool isPointwise(const Op& op) {
  const Dims& w = op.weights.shape;
  return op.kind == OpKind::conv && op.group == 1 && w[2] == 1 && w[3] == 1 && op.stride == std::array<int, 2>{1, 1} &&
         op.pad == std::array<int, 4>{0, 0, 0, 0};
}

// Which slot each tensor lives in: a tensor's slot is free again once its
// last reader has run.
class SlotAllocator {
 public:
  explicit SlotAllocator(std::vector<std::size_t>& sizes) : sizes_(sizes) {}
  // Picks the smallest free slot that is large enough, else the largest free one, which has to
  // grow least, else a new one. With 100, 300 and 500 free, a request for 200 gets the 300 slot,
  // and one for 600 gets the 500 slot and raises it to 600. Nothing is allocated here: the sizes
  // are only noted for forward.
  int take(std::size_t size) {
    int best = -1;
    for (int slot : free_) {
      if (best < 0 || (sizes_[slot] >= size) > (sizes_[best] >= size) ||
          ((sizes_[slot] >= size) == (sizes_[best] >= size) &&
           (sizes_[slot] >= size ? sizes_[slot] < sizes_[best] : sizes_[slot] > sizes_[best])))
        best = slot;
    }
    if (best < 0) {
      best = static_cast<int>(sizes_.size());
      sizes_.push_back(0);
    } else {
      free_.erase(std::find(free_.begin(), free_.end(), best));
    }
    sizes_[best] = std::max(sizes_[best], size);
    return best;
  }
  // A slot may be given back once per take; given twice, it would be handed to two tensors that
  // are alive together.
  void give(int slot) { free_.push_back(slot); }

 private:
  std::vector<std::size_t>& sizes_;
  std::vector<int> free_;
};

}  // namespace

// Errors from reading the file pass through as they are; those from parsing it are wrapped so that
// the message names the model and its path.
FusedNetwork::FusedNetwork(const std::filesystem::path& file, const char* what, int threads)
    : threads_(std::max(threads, 1)) {
  const std::string path = file.string();
  try {
    program_ = std::make_shared<Program>(parseProgram(host::readFile(path)));
    runtime_ = std::make_unique<Runtime>();
  } catch (const host::SystemError&) {
    throw;
  } catch (const std::exception& error) {
    throw host::SystemError(std::string("Cannot load the ") + what + " model " + host::quotedForReport(path) + ": " +
                            error.what());
  }
}

// Shares the weights but starts with an empty Runtime, so both networks can run at the same time.
// The twin makes its own plans and its own reordered weights.
FusedNetwork FusedNetwork::twin() const {
  FusedNetwork other;
  other.program_ = program_;
  other.runtime_ = std::make_unique<Runtime>();
  other.threads_ = threads_;
  return other;
}

// Defaulted here, where Program and Runtime are complete types, as destroying the pointers to them
// requires.
FusedNetwork::~FusedNetwork() = default;
FusedNetwork::FusedNetwork(FusedNetwork&&) noexcept = default;
FusedNetwork& FusedNetwork::operator=(FusedNetwork&&) noexcept = default;

// Returns the plan for this size, making it if needed. A first pass over the ops finds who shares
// bytes and who reads each tensor last; a second works out shapes, takes slots, builds primitives
// and frees slots in running order. A program that does not fit together throws here, so at the
// first forward and not at load. The reference holds until enough other sizes have pushed the plan
// out.
FusedNetwork::Plan& FusedNetwork::planFor(cv::Size size) {
  auto& plans = runtime_->plans;
  for (auto it = plans.begin(); it != plans.end(); ++it) {
    if (it->first != size) continue;
    // Moves the entry to the front without copying the plan, so the back of the list is always the
    // size unused for longest.
    plans.splice(plans.begin(), plans, it);
    return plans.front().second;
  }
  const Program& program = *program_;
  const dnnl::engine& engine = runtime_->engine;
  Plan plan;
  plan.shapes.resize(static_cast<std::size_t>(program.tensors));
  plan.slotOf.assign(static_cast<std::size_t>(program.tensors), -3);
  // Tensor 0 is the input image. It lives in the caller's memory, so it has no slot.
  plan.shapes[0] = {true, program.channels, size.height, size.width};
  plan.slotOf[0] = -1;

  // The root each tensor's bytes belong to (views share them), and the
  // last op that reads it.
  std::vector<int> root(static_cast<std::size_t>(program.tensors));
  for (int t = 0; t < program.tensors; ++t) root[static_cast<std::size_t>(t)] = t;
  std::vector<std::size_t> lastUse(static_cast<std::size_t>(program.tensors), 0);
  for (std::size_t i = 0; i < program.ops.size(); ++i) {
    const Op& op = program.ops[i];
    // The source's root is already final, as ops come in running order, so chains collapse: if 4
    // views 3 and 5 views 4, both have root 3.
    if (op.kind == OpKind::view) root[static_cast<std::size_t>(op.out)] = root[static_cast<std::size_t>(op.in)];
    auto use = [&](int t) {
      // Ops are visited in ascending order, so the last write leaves the last reader. Reading a
      // view counts as reading its root, which keeps the shared bytes alive.
      if (t >= 0) lastUse[static_cast<std::size_t>(root[static_cast<std::size_t>(t)])] = i;
    };
    use(op.in);
    use(op.gate);
    for (int t : op.inputs) use(t);
    for (const PostOp& p : op.post) use(p.tensor);
  }
  // One past the last op, so the output's slot is never handed on before forward has copied it.
  lastUse[static_cast<std::size_t>(root[static_cast<std::size_t>(program.output)])] = program.ops.size();
  SlotAllocator slots(plan.slotSizes);

  auto shape = [&](int t) -> Shape& { return plan.shapes[static_cast<std::size_t>(t)]; };
  // A binding's buffer is set at each run, except a fixed one's (weights).
  auto bindSlot = [&](const memory::desc& md, int slot, std::size_t offset = 0) {
    // Bindings are referred to by index, since the vector may move its elements as it grows.
    plan.bindings.push_back({memory(md, engine, DNNL_MEMORY_NONE), slot, offset});
    return static_cast<int>(plan.bindings.size() - 1);
  };
  auto bind = [&](const memory::desc& md, int tensor, std::size_t offset = 0) {
    // The slot is read at once, so an op's output must have its slot before its steps are built.
    return bindSlot(md, plan.slotOf[static_cast<std::size_t>(root[static_cast<std::size_t>(tensor)])], offset);
  };
  auto bindFixed = [&](const memory& m) {
    plan.bindings.push_back({m, -2, 0});
    return static_cast<int>(plan.bindings.size() - 1);
  };
  auto fixed = [&](const Weights& w, const Dims& dims, Tag tag) {
    // Wraps the weights where they lie in the file's bytes, without a copy; the Program must
    // outlive every plan.
    return memory(memory::desc(dims, kF32, tag), engine, program.at(w));
  };
  // Weights in the layout a primitive wants, reordered once per layout.
  auto packed = [&](std::size_t opIndex, const memory& plain, const memory::desc& wanted) {
    // If the primitive is content with the stored layout, the file's bytes are used directly.
    // Otherwise a reordered copy is made for this op and found again by later sizes that want the
    // same layout.
    if (plain.get_desc() == wanted) return plain;
    auto& cached = runtime_->packed[opIndex];
    for (auto& [md, m] : cached)
      if (md == wanted) return m;
    memory m(wanted, engine);
    dnnl::reorder(plain, m).execute(runtime_->stream, const_cast<memory&>(plain), m);
    runtime_->stream.wait();
    cached.emplace_back(wanted, m);
    return m;
  };
  auto attributes = [&](const Op& op) {
    dnnl::post_ops post;
    // The order in the file is the order of execution: an add followed by relu gives relu(product
    // + residual), the reverse gives relu(product) + residual.
    for (const PostOp& p : op.post) {
      if (p.add)
        post.append_sum(1.0f);  // the residual is already in the output (see below)
      else
        post.append_eltwise(1.0f, p.function, p.alpha, p.beta);
    }
    dnnl::primitive_attr attr;
    attr.set_post_ops(post);
    return attr;
  };
  // A matrix product whose number of rows is given at each run.
  auto product = [&](std::size_t opIndex, const Op& op, memory::dim inner, memory::dim columns) {
    auto& products = runtime_->products;
    auto found = products.find(opIndex);
    if (found != products.end()) return found->second;
    // The row count is left open until execution, when it comes from the bound memories. This is
    // why one product can be cached per op and serve all plans.
    const memory::dim rows = DNNL_RUNTIME_DIM_VAL;
    dnnl::matmul::desc desc(memory::desc({rows, inner}, kF32, Tag::ab),
                            memory::desc({inner, columns}, kF32, op.kind == OpKind::conv ? Tag::ba : Tag::ab),
                            memory::desc({1, columns}, kF32, Tag::ab), memory::desc({rows, columns}, kF32, Tag::ab));
    dnnl::matmul made(dnnl::matmul::primitive_desc(desc, attributes(op), engine));
    products.emplace(opIndex, made);
    return made;
  };
  auto require = [](bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("network program: ") + what);
  };

  for (std::size_t i = 0; i < program.ops.size(); ++i) {
    const Op& op = program.ops[i];
    const Shape in = op.in >= 0 ? shape(op.in) : Shape{};
    Shape out = in;
    // Only these ops pass their post-ops to oneDNN; on another one they would be dropped silently.
    require(op.post.empty() || op.kind == OpKind::conv || op.kind == OpKind::unpool2x2 || op.kind == OpKind::linear,
            "post-ops on this op");
    require(residualOf(op) < 0 || op.kind == OpKind::linear, "a residual added to this op");
    switch (op.kind) {
      case OpKind::conv: {
        const Dims& w = op.weights.shape;  // O, C/g, kh, kw
        require(in.image && w[1] * op.group == in.channels, "convolution input");
        // The usual size with division rounding down: height 48 with padding 1 and 1, kernel 3 and
        // stride 2 gives (48 + 2 - 3) / 2 + 1 = 24.
        out = {true, w[0], (in.height + op.pad[0] + op.pad[2] - w[2]) / op.stride[0] + 1,
               (in.width + op.pad[1] + op.pad[3] - w[3]) / op.stride[1] + 1};
        break;
      }
      case OpKind::unpool2x2:
        // The weights are [2, C, 2 * out]: the first index is the parity of the output row, and
        // the last holds the channels of the left and the right output pixel side by side.
        require(in.image && op.weights.shape.size() == 3 && op.weights.shape[0] == 2 &&
                    op.weights.shape[1] == in.channels && op.weights.shape[2] % 2 == 0,
                "2x2 transposed convolution input");
        out = {true, op.weights.shape[2] / 2, in.height * 2, in.width * 2};
        break;
      case OpKind::upsample:
        out.height *= op.kernel[0];
        out.width *= op.kernel[1];
        break;
      case OpKind::add:
      case OpKind::scaleChannels:
        // Only the channels must agree. The gate may be a single pixel, as mean produces, which
        // oneDNN then spreads over the whole image.
        require(in.image && shape(op.gate).image && shape(op.gate).channels == in.channels, "element-wise inputs");
        break;
      case OpKind::linear:
        require(!in.image && op.weights.shape[0] == in.channels, "linear input");
        out.channels = op.weights.shape[1];
        break;
      case OpKind::view:
        require(!in.image || in.height == 1, "view of an image more than one pixel high");
        // Switches between image and sequence, each pixel becoming one step: [1, 120, 1, 40] turns
        // into [40, 120] and back.
        out = {!in.image, in.channels, 1, in.width};
        break;
      case OpKind::mean:
        out.height = out.width = 1;
        break;
      case OpKind::avgpool:
      case OpKind::maxpool:
        out.height = (in.height - op.kernel[0]) / op.stride[0] + 1;
        out.width = (in.width - op.kernel[1]) / op.stride[1] + 1;
        break;
      case OpKind::attention:
        // Each step carries q, k and v for every head: with 8 heads of 15 values, 360 channels
        // come in and 120 go out.
        require(in.channels == 3 * op.heads * op.dim, "attention input");
        out.channels = op.heads * op.dim;
        break;
      case OpKind::concat:
        out = shape(op.inputs.at(0));
        out.channels = 0;
        for (int t : op.inputs) out.channels += shape(t).channels;
        break;
      default:
        break;
    }
    require(out.height > 0 && out.width > 0, "input too small");
    shape(op.out) = out;
    // A view needs neither slot nor step, only its shape for the ops that read it.
    if (op.kind == OpKind::view) continue;
    if (const int residual = residualOf(op); residual >= 0) {
      // A product that serves every width adds its residual in place: the
      // output takes over the residual's slot, read for the last time here.
      const auto r = static_cast<std::size_t>(root[static_cast<std::size_t>(residual)]);
      // The sum overwrites the residual. It must therefore not be the caller's image, nobody may
      // read it later, and its slot must have exactly the output's size.
      require(r != 0 && lastUse[r] == i && shape(residual).size() == out.size(), "residual read after its add");
      plan.slotOf[static_cast<std::size_t>(op.out)] = plan.slotOf[r];
      // The slot now belongs to the output; without this mark, release would hand it out while the
      // output is still in use.
      lastUse[r] = SIZE_MAX;
    } else {
      // Taken before the op's inputs are released, so the output never overwrites a tensor that
      // the same op is still reading.
      plan.slotOf[static_cast<std::size_t>(op.out)] = slots.take(static_cast<std::size_t>(out.size()));
    }

    Plan::Step step;
    const memory::desc inMd = in.desc(), outMd = out.desc();
    switch (op.kind) {
      case OpKind::conv: {
        const Dims& w = op.weights.shape;
        if (isPointwise(op)) {
          // A 1x1 convolution over channels-last pixels is a matrix product
          // with one row per pixel, made once for every width.
          const memory::dim pixels = out.height * out.width;
          step.primitive = product(i, op, w[1], w[0]);
          step.serial = pixels < kFewRows;
          step.args[DNNL_ARG_SRC] = bind(memory::desc({pixels, w[1]}, kF32, Tag::ab), op.in);
          step.args[DNNL_ARG_DST] = bind(memory::desc({pixels, w[0]}, kF32, Tag::ab), op.out);
          step.args[DNNL_ARG_WEIGHTS] = bindFixed(fixed(op.weights, {w[1], w[0]}, Tag::ba));
          step.args[DNNL_ARG_BIAS] = bindFixed(fixed(op.bias, {1, w[0]}, Tag::ab));
          break;
        }
        const bool grouped = op.group > 1;
        // oneDNN wants the groups as a dimension of their own: weights of {64, 1, 3, 3} in 64
        // groups become {64, 1, 1, 3, 3}. The bytes stay as they are.
        const Dims wDims = grouped ? Dims{op.group, w[0] / op.group, w[1], w[2], w[3]} : w;
        // Lets oneDNN choose the layout that suits its kernel; packed then brings the weights into
        // it.
        const memory::desc anyWeights(wDims, kF32, Tag::any);
        const memory::desc biasMd({w[0]}, kF32, Tag::a);
        dnnl::convolution_forward::desc desc(
            dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, inMd, anyWeights, biasMd,
            outMd, {op.stride[0], op.stride[1]}, {op.pad[0], op.pad[1]}, {op.pad[2], op.pad[3]});
        dnnl::convolution_forward::primitive_desc pd(desc, attributes(op), engine);
        step.primitive = dnnl::convolution_forward(pd);
        const memory plain = fixed(op.weights, wDims, grouped ? Tag::goihw : Tag::oihw);
        step.args[DNNL_ARG_WEIGHTS] = bindFixed(packed(i, plain, pd.weights_desc()));
        step.args[DNNL_ARG_BIAS] = bindFixed(fixed(op.bias, {w[0]}, Tag::a));
        break;
      }
      case OpKind::linear: {
        const Dims& w = op.weights.shape;
        step.primitive = product(i, op, w[0], w[1]);
        step.serial = in.width < kFewRows;
        step.args[DNNL_ARG_WEIGHTS] = bindFixed(fixed(op.weights, w, Tag::ab));
        step.args[DNNL_ARG_BIAS] = bindFixed(fixed(op.bias, {1, w[1]}, Tag::ab));
        break;
      }
      case OpKind::layernorm: {
        dnnl::layer_normalization_forward::desc desc(dnnl::prop_kind::forward_inference, inMd, op.epsilon,
                                                     dnnl::normalization_flags::use_scale |
                                                         dnnl::normalization_flags::use_shift);
        dnnl::layer_normalization_forward::primitive_desc pd(desc, engine);
        step.primitive = dnnl::layer_normalization_forward(pd);
        step.args[DNNL_ARG_SCALE] = bindFixed(fixed(op.scale, {in.channels}, Tag::a));
        step.args[DNNL_ARG_SHIFT] = bindFixed(fixed(op.shift, {in.channels}, Tag::a));
        break;
      }
      case OpKind::mean: {
        // As pooling over the whole image: oneDNN's reduction has only a
        // slow kernel for channels-last data, and refuses one pixel.
        dnnl::pooling_forward::desc desc(dnnl::prop_kind::forward_inference,
                                         dnnl::algorithm::pooling_avg_exclude_padding, inMd, outMd, {1, 1},
                                         {in.height, in.width}, {0, 0}, {0, 0});
        step.primitive = dnnl::pooling_forward(dnnl::pooling_forward::primitive_desc(desc, engine));
        break;
      }
      case OpKind::unpool2x2: {
        // For each output row parity, a product of the input pixels with
        // that parity's weights, written every other output row.
        const memory::dim cin = op.weights.shape[1], columns = op.weights.shape[2], cout = columns / 2;
        const memory::desc pixels({in.height, in.width, cin}, kF32, Tag::abc);
        const memory::desc weights({1, cin, columns}, kF32, Tag::abc);
        const memory::desc bias({1, 1, columns}, kF32, Tag::abc);
        // An output row has 2 * width * cout floats and each product writes every second one,
        // hence the stride of 4. With width 10 and cout 16 a row is 320 floats: even rows start at
        // 0, 640 and so on, odd ones at 320, 960 and so on.
        const memory::desc rows({in.height, in.width, columns}, kF32, Dims{4 * in.width * cout, columns, 1});
        dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(pixels, weights, bias, rows), attributes(op), engine);
        for (memory::dim dy = 0; dy < 2; ++dy) {
          Plan::Step half{dnnl::matmul(pd), {}};
          half.args[DNNL_ARG_SRC] = bind(pixels, op.in);
          half.args[DNNL_ARG_WEIGHTS] =
              bindFixed(memory(weights, engine, program.at(op.weights) + dy * cin * columns));
          half.args[DNNL_ARG_BIAS] = bindFixed(fixed(op.bias, {1, 1, columns}, Tag::abc));
          half.args[DNNL_ARG_DST] = bind(rows, op.out, static_cast<std::size_t>(dy * 2 * in.width * cout));
          // The first half is stored now and the second becomes step, which the code after the
          // switch stores as for other ops.
          if (dy == 0) plan.steps.push_back(std::move(half));
          else step = std::move(half);
        }
        break;
      }
      case OpKind::avgpool:
      case OpKind::maxpool: {
        dnnl::pooling_forward::desc desc(dnnl::prop_kind::forward_inference,
                                         op.kind == OpKind::maxpool ? dnnl::algorithm::pooling_max
                                                                    : dnnl::algorithm::pooling_avg_exclude_padding,
                                         inMd, outMd,
                                         {op.stride[0], op.stride[1]}, {op.kernel[0], op.kernel[1]}, {0, 0}, {0, 0});
        step.primitive = dnnl::pooling_forward(dnnl::pooling_forward::primitive_desc(desc, engine));
        break;
      }
      case OpKind::upsample: {
        // The factors are not passed on; oneDNN takes them from the two shapes.
        dnnl::resampling_forward::desc desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::resampling_nearest,
                                            inMd, outMd);
        step.primitive = dnnl::resampling_forward(dnnl::resampling_forward::primitive_desc(desc, engine));
        break;
      }
      case OpKind::add:
      case OpKind::scaleChannels: {
        const memory::desc gateMd = shape(op.gate).desc();
        dnnl::binary::desc desc(op.kind == OpKind::add ? dnnl::algorithm::binary_add : dnnl::algorithm::binary_mul,
                                inMd, gateMd, outMd);
        step.primitive = dnnl::binary(dnnl::binary::primitive_desc(desc, engine));
        step.args[DNNL_ARG_SRC_0] = bind(inMd, op.in);
        step.args[DNNL_ARG_SRC_1] = bind(gateMd, op.gate);
        break;
      }
      case OpKind::concat: {
        std::vector<memory::desc> mds;
        for (int t : op.inputs) mds.push_back(shape(t).desc());
        // Axis 1 is the channels: descriptors name the dimensions as N, C, H, W even though the
        // pixels are stored channels last.
        dnnl::concat::primitive_desc pd(outMd, 1, mds, engine);
        step.primitive = dnnl::concat(pd);
        for (std::size_t k = 0; k < op.inputs.size(); ++k)
          step.args[DNNL_ARG_MULTIPLE_SRC + static_cast<int>(k)] = bind(mds[k], op.inputs[k]);
        break;
      }
      case OpKind::softmax: {
        // Axis 1 is the channels of an image and of a sequence alike, so the values of each pixel
        // or step add up to 1.
        dnnl::softmax_forward::desc desc(dnnl::prop_kind::forward_inference, inMd, 1);
        step.primitive = dnnl::softmax_forward(dnnl::softmax_forward::primitive_desc(desc, engine));
        break;
      }
      case OpKind::attention: {
        // q, k and v are strided views of the qkv rows; the scores are
        // scratch; the heads land side by side in the output rows.
        const memory::dim heads = op.heads, dim = op.dim, steps = in.width, row = 3 * heads * dim;
        // With 2 heads of 4 values a row has 24 floats: q starts at 0, k at 8 and v at 16, and the
        // second head lies 4 further on in each. The strides step over the parts not wanted, so
        // nothing is copied.
        const memory::desc q({heads, steps, dim}, kF32, Dims{dim, row, 1});
        // The same layout as q with the last two strides exchanged, which transposes k without
        // moving it.
        const memory::desc kT({heads, dim, steps}, kF32, Dims{dim, 1, row});
        const memory::desc scores({heads, steps, steps}, kF32, Tag::abc);
        const memory::desc headsOut({heads, steps, dim}, kF32, Dims{dim, heads * dim, 1});
        // Grows with the square of the width: 8 heads over 40 steps need 12800 floats, over 80
        // steps 51200.
        const int scratch = slots.take(static_cast<std::size_t>(heads * steps * steps));
        dnnl::primitive_attr scaled;
        // The factor is applied to the scores before the softmax sees them.
        scaled.set_output_scales(0, {op.factor});
        dnnl::matmul::primitive_desc products(dnnl::matmul::desc(q, kT, scores), scaled, engine);
        Plan::Step first{dnnl::matmul(products), {}};
        first.args[DNNL_ARG_SRC] = bind(q, op.in, 0);
        first.args[DNNL_ARG_WEIGHTS] = bind(kT, op.in, static_cast<std::size_t>(heads * dim));
        first.args[DNNL_ARG_DST] = bindSlot(scores, scratch);
        plan.steps.push_back(std::move(first));
        dnnl::softmax_forward::desc softmax(dnnl::prop_kind::forward_inference, scores, 2);
        Plan::Step second{dnnl::softmax_forward(dnnl::softmax_forward::primitive_desc(softmax, engine)), {}};
        second.args[DNNL_ARG_SRC] = bindSlot(scores, scratch);
        // The softmax works in place, overwriting the scores it reads.
        second.args[DNNL_ARG_DST] = second.args[DNNL_ARG_SRC];
        plan.steps.push_back(std::move(second));
        // v has the same shape and strides as q, so the descriptor serves again; only the offset
        // of the binding differs.
        dnnl::matmul::primitive_desc weighted(dnnl::matmul::desc(scores, q, headsOut), engine);
        step.primitive = dnnl::matmul(weighted);
        step.args[DNNL_ARG_SRC] = bindSlot(scores, scratch);
        step.args[DNNL_ARG_WEIGHTS] = bind(q, op.in, static_cast<std::size_t>(2 * heads * dim));
        step.args[DNNL_ARG_DST] = bind(headsOut, op.out);
        // Later ops may reuse the scratch, because steps run strictly in order. This op's output
        // already has a slot of its own.
        slots.give(scratch);
        break;
      }
      case OpKind::view:
        break;
    }
    // Ops that did not bind their own input or output, such as pooling or layer normalisation, get
    // the plain ones here.
    if (!step.args.count(DNNL_ARG_SRC) && !step.args.count(DNNL_ARG_SRC_0) &&
        !step.args.count(DNNL_ARG_MULTIPLE_SRC))
      step.args[DNNL_ARG_SRC] = bind(inMd, op.in);
    if (!step.args.count(DNNL_ARG_DST)) step.args[DNNL_ARG_DST] = bind(outMd, op.out);
    plan.steps.push_back(std::move(step));
    // Slots whose tensors nobody reads any more.
    auto release = [&](int t) {
      if (t < 0) return;
      const int r = root[static_cast<std::size_t>(t)];
      // The input image is left out as it has no slot. The mark below matters when an op reads one
      // tensor twice, as in x + x, or reads it through two views.
      if (r != 0 && lastUse[static_cast<std::size_t>(r)] == i && plan.slotOf[static_cast<std::size_t>(r)] >= 0) {
        slots.give(plan.slotOf[static_cast<std::size_t>(r)]);
        lastUse[static_cast<std::size_t>(r)] = SIZE_MAX;  // given back once
      }
    };
    release(op.in);
    release(op.gate);
    for (int t : op.inputs) release(t);
    for (const PostOp& p : op.post) release(p.tensor);
  }
  // The plan is stored only once it is complete, so an exception on the way leaves the list as it
  // was. The new plan stands in front and cannot be the one dropped.
  plans.emplace_front(size, std::move(plan));
  if (plans.size() > kPlansKept) plans.pop_back();
  return plans.front().second;
}

// Returns one row per output pixel or step and one column per channel, so an output of 1x40 with
// 100 channels is a 40x100 matrix. The image must be continuous because oneDNN reads it in place
// as a single block, and its height must match the program's unless that is 0.
cv::Mat FusedNetwork::forward(const cv::Mat& image) {
  CV_Assert(image.type() == CV_32FC3 && image.isContinuous() &&
            (program_->height == 0 || image.rows == program_->height));
  // oneDNN's primitives run on OpenMP threads of the calling thread's own
  // team; a reader's team is itself alone, since the readers are the threads.
  omp_set_num_threads(threads_);
  Plan& plan = planFor(image.size());
  auto& slots = runtime_->slots;
  if (slots.size() < plan.slotSizes.size()) slots.resize(plan.slotSizes.size());
  // Slots only grow, and a plan with smaller needs uses just their beginning.
  for (std::size_t s = 0; s < plan.slotSizes.size(); ++s) {
    if (slots[s].capacity >= plan.slotSizes[s]) continue;
    slots[s].grow(plan.slotSizes[s]);
  }
  // Repeated at every run: the image is a new one, and a run at another size may have replaced a
  // slot's buffer since.
  for (auto& binding : plan.bindings) {
    if (binding.slot == -2) continue;
    float* base = binding.slot == -1 ? const_cast<float*>(image.ptr<float>()) : slots[static_cast<std::size_t>(binding.slot)].data.get();
    binding.handle.set_data_handle(base + binding.offset);
  }
  for (auto& step : plan.steps) {
    // Set before each step, because a serial one leaves the count at 1. With a single thread there
    // is nothing to switch.
    if (threads_ > 1) omp_set_num_threads(step.serial ? 1 : threads_);
    std::unordered_map<int, memory> args;
    for (auto [arg, b] : step.args) args.emplace(arg, plan.bindings[static_cast<std::size_t>(b)].handle);
    step.primitive.execute(runtime_->stream, args);
  }
  // The result may be read only when the stream has finished.
  runtime_->stream.wait();
  const Shape& out = plan.shapes[static_cast<std::size_t>(program_->output)];
  const float* result = slots[static_cast<std::size_t>(plan.slotOf[static_cast<std::size_t>(program_->output)])].data.get();
  // The matrix only wraps the slot, which the next run overwrites, so the caller gets a copy.
  return cv::Mat(static_cast<int>(out.height * out.width), static_cast<int>(out.channels), CV_32F,
                 const_cast<float*>(result)).clone();
}

}  // namespace lexiren::engine
