// Element-wise functions run after a matrix product, on the host.
//
// oneDNN runs a product's functions in the pass that adds its bias. With no
// vector register to spare there, each function saves one on the stack and
// loads it back for every 16 values, and where that slot crosses a page
// boundary the pass took four times as long: which it does depends only on
// how deep the calling thread's stack is, so an unrelated change to the
// program made every page 17-28% slower. Run here the functions cost one
// more pass over the product, whatever the stack.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/layer.h"

namespace lexiren::runtime {

// Whether functionsInPlace computes every one of these post-ops bit for bit
// as oneDNN does (hard swish and linear; no residual).
bool runsOnHost(std::span<const PostOp> post);

// The widest vectors functionsInPlace may use; the machine may allow fewer.
enum class Vectors { avx512, avx2, none };

// Each value replaced by the post-ops' functions of it, in order.
void functionsInPlace(std::span<float> values, std::span<const PostOp> post, Vectors widest = Vectors::avx512);

}  // namespace lexiren::runtime
