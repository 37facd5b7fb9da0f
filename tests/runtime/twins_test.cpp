// Twins: networks on one program, run on threads at once, sharing plans;
// and a network's own buffers as they grow.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "support.h"

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

using runtime::FusedNetwork;

// Four twins read four widths at once, each in its own order, over and
// over: each width's plan is made once for them all (a twin made afterwards
// finds them made), and every output is, bit for bit, the one a network
// alone gives. The program has a dense convolution, which runs between
// reorders, and a product in 8-bit integers, whose integers change with
// each input: a buffer, a scratchpad or a quantized product shared between
// threads shows as outputs that differ. The twins read as the readers do,
// into views of their own buffers: a view of a buffer another pass writes
// differs too.
TEST(Twins, ShareEachSizesPlanAndReadAsANetworkAlone) {
  ProgramWriter program(40);
  const int wide = program.add({{"op", "conv"}, {"in", 0},
                                {"weights", program.weights(randomValues(160 * 40 * 9, 1), {160, 40, 3, 3})},
                                {"bias", program.weights(randomValues(160, 2), {160})}, {"pad", {1, 1, 1, 1}},
                                {"post", json::array({{{"kind", "relu"}}})}});
  program.add({{"op", "conv"}, {"in", wide}, {"weights", program.weights(randomValues(144 * 160, 3), {144, 160, 1, 1})},
               {"bias", program.weights(randomValues(144, 4), {144})}});
  TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), program.bytes());
  const int widths[] = {7, 33, 90, 151};
  std::vector<cv::Mat> inputs, expected;
  {
    FusedNetwork alone = FusedNetwork(file, "test").twin(128);
    for (const int width : widths) {
      inputs.push_back(asImage(randomTensor(40, 5, width, static_cast<std::uint64_t>(width))));
      expected.push_back(alone.forward(inputs.back()));
    }
  }
  const FusedNetwork loaded(file, "test");
  std::vector<FusedNetwork> twins;
  for (int t = 0; t < 4; ++t) twins.push_back(loaded.twin(128));
  std::vector<int> differing(twins.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < twins.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (std::size_t k = 0; k < inputs.size(); ++k) {
          const std::size_t i = (k + t) % inputs.size();
          const cv::Mat out = twins[t].forwardView(inputs[i]);
          if (out.size() != expected[i].size() || std::memcmp(out.data, expected[i].data, out.total() * out.elemSize()) != 0)
            ++differing[t];
        }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < twins.size(); ++t) EXPECT_EQ(differing[t], 0) << "twin " << t;
  EXPECT_EQ(loaded.twin(128).plansMade(), std::size(widths));
  EXPECT_EQ(loaded.plansMade(), 0u) << "the floats' plans are apart from the integers'";
}

// A network's buffers of megabytes grow in place as wider images come, and
// keep what they held: each output is still, bit for bit, a fresh
// network's, narrower again after wider included.
TEST(NetworkBuffers, GrowInPlaceAndReadAsAFreshNetwork) {
  ProgramWriter program(40);
  program.add({{"op", "conv"}, {"in", 0}, {"weights", program.weights(randomValues(160 * 40, 5), {160, 40, 1, 1})},
               {"bias", program.weights(randomValues(160, 6), {160})}, {"post", json::array({{{"kind", "relu"}}})}});
  TempDir dir;
  const auto file = dir / "net.lexnet";
  host::writeFileAtomically(file.string(), program.bytes());
  FusedNetwork grown(file, "test");
  // 160 channels of 2 rows: 2.5, 7.5, 2.5 and 12.5 MB a tensor.
  for (const int width : {1000, 3000, 1000, 5000}) {
    const cv::Mat input = asImage(randomTensor(40, 2, width, static_cast<std::uint64_t>(width)));
    const cv::Mat expected = FusedNetwork(file, "test").forward(input);
    const cv::Mat out = grown.forwardView(input);
    ASSERT_EQ(out.size(), expected.size()) << width;
    EXPECT_EQ(std::memcmp(out.data, expected.data, out.total() * out.elemSize()), 0) << width;
  }
}

}  // namespace
}  // namespace lexiren::testing
