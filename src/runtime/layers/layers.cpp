// Every op kind, by the name a program gives it. A new kind is a file in
// this folder, a line here and one in the build.
#include "runtime/layers/layers.h"

namespace lexiren::runtime {

std::span<const LayerKind> layerKinds() {
  static constexpr LayerKind kKinds[] = {
      {"conv", makeConvolution},   {"unpool2x2", makeUnpool2x2},         {"linear", makeLinear},
      {"layernorm", makeLayerNorm}, {"attention", makeAttention},        {"view", makeView},
      {"mean", makeMean},          {"avgpool", makeAveragePool},         {"maxpool", makeMaxPool},
      {"upsample", makeUpsample},  {"scale_channels", makeScaleChannels}, {"add", makeAdd},
      {"concat", makeConcat},      {"softmax", makeSoftmax},
  };
  return kKinds;
}

}  // namespace lexiren::runtime
