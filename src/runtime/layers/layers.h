// What every layer file uses, and the makers that layers.cpp lists.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "runtime/layer.h"
#include "runtime/lexnet.h"
#include "runtime/onednn.h"
#include "runtime/plan.h"

namespace lexiren::runtime {

// Throws std::runtime_error with the reason when a condition fails.
inline void check(bool ok, const std::string& why) {
  // The caller builds `why` before the call, even when the condition holds, so the expression for
  // the message must be valid in both cases, and its cost is paid on each check.
  if (!ok) throw std::runtime_error(why);
}

// Each maker has the signature of LayerKind::make, so that layers.cpp can list it in its table,
// and hands the new layer to the caller. The constructors behind them check the fields, so a maker
// can throw instead of returning.
std::unique_ptr<Layer> makeConvolution(const LayerFields& fields);
std::unique_ptr<Layer> makeUnpool2x2(const LayerFields& fields);
std::unique_ptr<Layer> makeLinear(const LayerFields& fields);
std::unique_ptr<Layer> makeLayerNorm(const LayerFields& fields);
std::unique_ptr<Layer> makeAttention(const LayerFields& fields);
std::unique_ptr<Layer> makeView(const LayerFields& fields);
std::unique_ptr<Layer> makeMean(const LayerFields& fields);
std::unique_ptr<Layer> makeAveragePool(const LayerFields& fields);
std::unique_ptr<Layer> makeMaxPool(const LayerFields& fields);
std::unique_ptr<Layer> makeUpsample(const LayerFields& fields);
std::unique_ptr<Layer> makeScaleChannels(const LayerFields& fields);
std::unique_ptr<Layer> makeAdd(const LayerFields& fields);
std::unique_ptr<Layer> makeConcat(const LayerFields& fields);
std::unique_ptr<Layer> makeSoftmax(const LayerFields& fields);

}  // namespace lexiren::runtime
