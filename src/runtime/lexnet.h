// A network program as stored in a .lexnet file (docs/lexnet.md): a header,
// the program as JSON, and the weights, which are used in place.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/layer.h"

namespace lexiren::runtime {

struct Program {
  int channels = 3, height = 0;  // the input's; height 0: any
  int tensors = 0, output = -1;
  std::vector<std::string> names;  // per tensor: its name in the source graph
  std::vector<std::unique_ptr<const Layer>> layers;
  // The file as read; the weights, little-endian floats at a 64-byte
  // boundary of it, are read in place.
  std::string bytes;
  std::size_t weightsStart = 0, weightCount = 0;

  const float* at(const Weights& w) const {
    return reinterpret_cast<const float*>(bytes.data() + weightsStart) + w.offset;
  }
  // "tensor 7 ('/backbone/conv1/Conv_output_0')", for errors.
  std::string describeTensor(int tensor) const;
  // "op 12 (conv)", for errors.
  std::string describeOp(std::size_t index) const;
};

// The program in the bytes of a .lexnet file. Throws std::runtime_error
// naming the op and the field that are wrong.
Program parseProgram(std::string bytes);

// One op's fields in the file, read and checked for its layer.
class LayerFields {
 public:
  LayerFields(const nlohmann::json& op, const Program& program) : op_(op), program_(program) {}
  bool has(const char* field) const { return op_.contains(field); }
  int tensor(const char* field) const;
  std::vector<int> tensors(const char* field) const;
  // Weights of the given rank, within the file.
  Weights weights(const char* field, std::size_t rank) const;
  float number(const char* field) const;
  float number(const char* field, float fallback) const;
  int integer(const char* field, int fallback) const;
  template <std::size_t N>
  std::array<int, N> integers(const char* field, std::array<int, N> fallback) const {
    if (!has(field)) return fallback;
    return read<std::array<int, N>>(field);
  }

 private:
  template <typename T>
  T read(const char* field) const {
    try {
      return op_.at(field).get<T>();
    } catch (const nlohmann::json::exception&) {
      throw std::runtime_error(std::string("field '") + field + "' missing or of the wrong type");
    }
  }
  const nlohmann::json& op_;
  const Program& program_;
};

}  // namespace lexiren::runtime
