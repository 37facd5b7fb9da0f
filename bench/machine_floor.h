// What one core of this machine can do at most, measured with oneDNN's own
// matrix products: the floor a stage's time is measured against.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn.h"

namespace lexiren::bench {

struct Floor {
  double fp32Gflops = 0;  // f32 x f32 -> f32
  double int8Gops = 0;    // u8 x s8 -> s32
};

// The best of several timed runs of a square product of `size`, on the
// threads oneDNN is given (the caller sets one for one core).
inline double productRate(dnnl::memory::data_type source, dnnl::memory::data_type weights,
                          dnnl::memory::data_type destination, dnnl::memory::dim size, int runs) {
  using dnnl::memory;
  const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const memory::desc a({size, size}, source, memory::format_tag::ab), c({size, size}, destination, memory::format_tag::ab);
  // Weights in the layout the kernel likes best, as the runtime packs them.
  const memory::desc anyWeights({size, size}, weights, memory::format_tag::any);
  const auto pd = runtime::onednn::product(engine, a, anyWeights, nullptr, c);
  memory src(a, engine), wei(pd.weights_desc(), engine), dst(c, engine);
  const std::vector<unsigned char> ones(a.get_size(), 1);
  std::memcpy(src.get_data_handle(), ones.data(), ones.size());
  const dnnl::matmul product(pd);
  // The runtime's primitives take their scratchpad from the caller.
  memory scratchpad(pd.scratchpad_desc(), engine);
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    product.execute(stream, {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_DST, dst},
                             {DNNL_ARG_SCRATCHPAD, scratchpad}});
    stream.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run > 0) best = std::max(best, 2.0 * double(size) * double(size) * double(size) / seconds / 1e9);
  }
  return best;
}

inline Floor measureFloor() {
  using dt = dnnl::memory::data_type;
  return {productRate(dt::f32, dt::f32, dt::f32, 1024, 12), productRate(dt::u8, dt::s8, dt::s32, 2048, 12)};
}

}  // namespace lexiren::bench
