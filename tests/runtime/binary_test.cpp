// add and scale_channels: two images joined pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

TEST(Add, TheSumOfTwoImages) { expectJoins("add"); }

TEST(ScaleChannels, AnImageTimesAOnePixelGate) { expectJoins("scale_channels"); }

}  // namespace
}  // namespace lexiren::testing
