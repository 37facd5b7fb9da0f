/*
 * Turns the bytes of a network file into a Program: it finds the JSON and the weights, builds one
 * layer per op, then checks how the ops share tensors. The order matters, because LayerFields
 * checks ids and weight ranges against the tensor and weight counts, which must be set before the
 * first op is parsed. Helpers throw short messages, to which their callers add the field and the
 * op. Weights are not copied out: a layer is given an offset and a shape, which Program::at turns
 * into a pointer.
 */
#include "runtime/lexnet.h"

#include <bit>
#include <cstdint>
#include <map>

namespace lexiren::runtime {

namespace {

constexpr char kMagic[] = "LEXNET1\n";
// The array also holds a terminating zero that the file does not: 9 bytes here, 8 of them
// compared.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;
static_assert(std::endian::native == std::endian::little, "the weights are read as stored: little-endian floats");

// A post-op; an added residual's tensor is checked by the caller.
PostOp postOp(const nlohmann::json& j) {
  PostOp post;
  // Anything but an object gets the empty kind, which the lookup below refuses as unknown.
  const std::string kind = j.is_object() ? j.value("kind", "") : "";
  if (kind == "add") {
    post.add = true;
    return post;
  }
  // Static, so the table is built once, at the first call that gets here.
  static const std::map<std::string, dnnl::algorithm> functions{
      {"hardswish", dnnl::algorithm::eltwise_hardswish}, {"relu", dnnl::algorithm::eltwise_relu},
      {"linear", dnnl::algorithm::eltwise_linear},       {"clip", dnnl::algorithm::eltwise_clip},
      {"swish", dnnl::algorithm::eltwise_swish},         {"sigmoid", dnnl::algorithm::eltwise_logistic}};
  auto found = functions.find(kind);
  if (found == functions.end()) throw std::runtime_error("unknown post-op '" + kind + "'");
  post.function = found->second;
  // An absent parameter counts as 0. For relu that is a slope of 0 below zero, the plain form;
  // linear, alpha * x + beta, would give 0 for every input.
  post.alpha = j.value("alpha", 0.0f);
  post.beta = j.value("beta", 0.0f);
  return post;
}

const LayerKind& layerKind(const std::string& name) {
  for (const LayerKind& kind : layerKinds())
    if (name == kind.name) return kind;
  throw std::runtime_error("unknown op '" + name + "'");
}

// Valid ids run from 0 to program.tensors - 1, so the count must have been read first. A null
// value, which parseLayer passes for a missing field, fails as not a number.
int checkedTensor(const nlohmann::json& value, const Program& program) {
  if (!value.is_number_integer()) throw std::runtime_error("a tensor that is not a number");
  const int tensor = value;
  if (tensor < 0 || tensor >= program.tensors)
    throw std::runtime_error("tensor " + std::to_string(tensor) + " out of range (the program has " +
                             std::to_string(program.tensors) + ")");
  return tensor;
}

// The op's kind as written, or "?".
std::string kindOf(const nlohmann::json& j) {
  return j.is_object() && j.contains("op") && j.at("op").is_string() ? j.at("op").get<std::string>() : "?";
}

std::unique_ptr<Layer> parseLayer(const nlohmann::json& j, const Program& program) {
  if (!j.is_object()) throw std::runtime_error("not a JSON object");
  // Holds references to `j` and `program`, not copies, and lives only for this call.
  const LayerFields fields(j, program);
  const std::string kind = kindOf(j);
  auto layer = layerKind(kind).make(fields);
  layer->kind = kind;
  layer->output = fields.tensor("out");
  if (j.contains("post")) {
    if (!j.at("post").is_array()) throw std::runtime_error("field 'post' is not a list");
    for (const auto& p : j.at("post")) {
      PostOp post = postOp(p);
      // The JSON null stands in for a missing tensor, so that checkedTensor reports it. postOp has
      // found a kind in `p`, so it is an object and value() may be called on it.
      if (post.add) post.tensor = checkedTensor(p.value("tensor", nlohmann::json()), program);
      layer->post.push_back(post);
    }
  }
  return layer;
}

// The format's rules for how ops use tensors (docs/lexnet.md): each op
// writes a new tensor, reads only the input and tensors written before it,
// and carries only the post-ops its kind can; a residual is not the input's
// bytes and no later op reads them, as the output is written over it; the
// output is some op's. Throws naming the op that breaks one.
void checkDataflow(const Program& program) {
  // At least 1 here, as parseProgram has already found the output's id to be below it.
  const auto tensors = static_cast<std::size_t>(program.tensors);
  std::vector<int> writer(tensors, -1);  // per tensor: the op that writes it
  std::vector<std::size_t> root(tensors), lastRead(tensors, 0);  // views share their input's bytes
  for (std::size_t t = 0; t < tensors; ++t) root[t] = t;
  auto failure = [&](std::size_t op, const std::string& why) {
    return std::runtime_error(program.describeOp(op) + ": " + why);
  };
  // The first pass goes through the ops in the order they are stored, so `writer` holds just the
  // earlier ops when a read is checked. Residuals wait for the second pass, which needs the last
  // reads of the whole program.
  for (std::size_t i = 0; i < program.layers.size(); ++i) {
    const Layer& layer = *program.layers[i];
    auto checkRead = [&](int t) {
      if (t != 0 && writer[static_cast<std::size_t>(t)] < 0)
        throw failure(i, "reads " + program.describeTensor(t) + ", which no earlier op writes");
      // Noted for the root, so that reading a view counts as reading the bytes it shares. Later
      // ops overwrite earlier ones, which leaves the last reader.
      lastRead[root[static_cast<std::size_t>(t)]] = i;
    };
    for (int t : layer.inputs) checkRead(t);
    for (const PostOp& p : layer.post) {
      if (p.add ? !layer.takesResidual() : !layer.takesFunctions())
        throw failure(i, std::string(p.add ? "a residual added to" : "a function on") + " an op that takes none");
      if (p.add) checkRead(p.tensor);
    }
    const auto out = static_cast<std::size_t>(layer.output);
    if (out == 0) throw failure(i, "writes the input, tensor 0");
    if (writer[out] >= 0)
      throw failure(i, "writes " + program.describeTensor(layer.output) + ", which op " + std::to_string(writer[out]) +
                           " writes");
    // Set after the reads are checked, so an op that reads its own output is refused.
    writer[out] = static_cast<int>(i);
    // The input's root is already resolved, so chains collapse: if 3 views 1 and 5 views 3, the
    // root of both is 1.
    if (layer.isView()) root[out] = root[static_cast<std::size_t>(layer.inputs.at(0))];
  }
  for (std::size_t i = 0; i < program.layers.size(); ++i) {
    for (const PostOp& p : program.layers[i]->post) {
      if (!p.add) continue;
      // Root 0 means the input itself or a view of it. Op i read these bytes in the first pass, so
      // a different last reader is a later op: if op 4 adds tensor 7 and op 6 reads a view of 7,
      // the last read is 6 and op 4 is refused.
      const std::size_t bytes = root[static_cast<std::size_t>(p.tensor)];
      if (bytes == 0 || lastRead[bytes] != i)
        throw failure(i, "adds " + program.describeTensor(p.tensor) +
                             " in place, but it is the input or a later op reads it");
    }
  }
  // This also refuses tensor 0 as the output, since no op may write it.
  if (writer[static_cast<std::size_t>(program.output)] < 0)
    throw std::runtime_error("its output, " + program.describeTensor(program.output) + ", is written by no op");
}

// Needs 8 bytes from `at` on. It goes from the last byte down, so the first ends up lowest: 01 02
// and six zeros give 513. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint64_t littleEndian64(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

// oneDNN takes the dimensions as batch, channels, height, width whatever the layout; the tag puts
// the channels last in memory. At height 1 both forms are `width` runs of `channels` floats, which
// is why a view needs no copy.
dnnl::memory::desc Shape::desc() const {
  return image ? dnnl::memory::desc({1, channels, height, width}, dnnl::memory::data_type::f32, Tag::nhwc)
               : dnnl::memory::desc({width, channels}, dnnl::memory::data_type::f32, Tag::ab);
}

std::string Program::describeTensor(int tensor) const {
  std::string text = "tensor " + std::to_string(tensor);
  if (tensor >= 0 && static_cast<std::size_t>(tensor) < names.size() && !names[static_cast<std::size_t>(tensor)].empty())
    text += " ('" + names[static_cast<std::size_t>(tensor)] + "')";
  return text;
}

std::string Program::describeOp(std::size_t index) const {
  std::string text = "op " + std::to_string(index);
  if (index < layers.size()) text += " (" + layers[index]->kind + ")";
  return text;
}

Program parseProgram(std::string file) {
  Program program;
  // Moved in first, so that the offsets found below are offsets into the bytes the program keeps.
  program.bytes = std::move(file);
  const std::string& bytes = program.bytes;
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0)
    throw std::runtime_error("not a lexiren network file");
  const std::size_t start = kMagicSize + 8;
  if (bytes.size() < start) throw std::runtime_error("truncated in its header");
  const std::uint64_t length = littleEndian64(bytes, kMagicSize);
  // Compared with what is left, because start + length could wrap around for a huge length.
  if (length > bytes.size() - start) throw std::runtime_error("truncated in its program");
  // Rounds up to a multiple of 64 from the start of the file: a program of 100 bytes ends at 116,
  // so the weights start at 128; one ending exactly at 128 needs no padding.
  const std::size_t weightsStart = (start + length + 63) / 64 * 64;
  if (weightsStart > bytes.size() || (bytes.size() - weightsStart) % sizeof(float) != 0)
    throw std::runtime_error("truncated in its weights");
  program.weightsStart = weightsStart;
  program.weightCount = (bytes.size() - weightsStart) / sizeof(float);
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value.
  const auto j = nlohmann::json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(start + length), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("its program is not a JSON object");
  try {
    program.channels = j.at("input").at("channels");
    program.height = j.at("input").at("height");
    program.tensors = j.at("tensors");
    const auto& names = j.at("names");
    // A negative tensor count becomes huge in the cast and fails here too.
    if (!names.is_array() || names.size() != static_cast<std::size_t>(program.tensors))
      throw std::runtime_error("'names' does not name every tensor");
    for (const auto& name : names) program.names.push_back(name.is_string() ? name.get<std::string>() : "");
    program.output = checkedTensor(j.at("output"), program);
    if (!j.at("ops").is_array()) throw std::runtime_error("'ops' is not a list");
  } catch (const nlohmann::json::exception&) {
    // Only the JSON library's errors, a missing key or a wrong type, are reworded; the
    // runtime_errors thrown in the block pass through unchanged.
    throw std::runtime_error("its program lacks 'input', 'tensors', 'names', 'output' or 'ops'");
  }
  for (const auto& op : j.at("ops")) {
    try {
      program.layers.push_back(parseLayer(op, program));
    } catch (const std::exception& error) {
      // Each parsed op adds one layer, so the number of layers is the index of the op that failed.
      // describeOp could not name its kind, as it has no layer yet.
      throw std::runtime_error("op " + std::to_string(program.layers.size()) + " (" + kindOf(op) + "): " +
                               error.what());
    }
  }
  checkDataflow(program);
  return program;
}

int LayerFields::tensor(const char* field) const {
  if (!has(field)) throw std::runtime_error(std::string("field '") + field + "' missing");
  try {
    return checkedTensor(op_.at(field), program_);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("field '") + field + "': " + error.what());
  }
}

std::vector<int> LayerFields::tensors(const char* field) const {
  // An empty list is refused as well, so the result holds at least one tensor.
  if (!has(field) || !op_.at(field).is_array() || op_.at(field).empty())
    throw std::runtime_error(std::string("field '") + field + "' is not a list of tensors");
  std::vector<int> result;
  for (const auto& t : op_.at(field)) result.push_back(checkedTensor(t, program_));
  return result;
}

Weights LayerFields::weights(const char* field, std::size_t rank) const {
  Weights w;
  try {
    // Counted in floats from the start of the weights, not in bytes.
    w.offset = op_.at(field).at("offset").get<std::size_t>();
    w.shape = op_.at(field).at("shape").get<Dims>();
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(std::string("field '") + field + "' is not weights (an offset and a shape)");
  }
  if (w.shape.size() != rank)
    throw std::runtime_error(std::string("weights '") + field + "' of rank " + std::to_string(w.shape.size()) +
                             ", expected " + std::to_string(rank));
  std::size_t count = 1;
  for (auto d : w.shape) {
    if (d <= 0) throw std::runtime_error(std::string("weights '") + field + "' with an empty dimension");
    count *= static_cast<std::size_t>(d);
  }
  // The offset is tested first so that the subtraction cannot wrap below zero. Of 100 floats, 10
  // at offset 90 fit and 11 do not.
  if (w.offset > program_.weightCount || count > program_.weightCount - w.offset)
    throw std::runtime_error(std::string("weights '") + field + "' out of range (" + std::to_string(count) +
                             " at " + std::to_string(w.offset) + " of " + std::to_string(program_.weightCount) + ")");
  return w;
}

float LayerFields::number(const char* field) const { return read<float>(field); }
// The fallback covers only an absent field; one of the wrong type still throws.
float LayerFields::number(const char* field, float fallback) const { return has(field) ? read<float>(field) : fallback; }
int LayerFields::integer(const char* field, int fallback) const { return has(field) ? read<int>(field) : fallback; }

}  // namespace lexiren::runtime
