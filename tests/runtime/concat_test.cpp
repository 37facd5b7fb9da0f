// concat: images' channels one after the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

TEST(Concat, ChannelsOneAfterTheOther) { expectJoins("concat"); }

}  // namespace
}  // namespace lexiren::testing
