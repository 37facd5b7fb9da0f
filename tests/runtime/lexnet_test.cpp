// What the loader refuses, and what fails at run time, with their
// messages.
#include <gtest/gtest.h>

#include "host/host.h"
#include "runtime/fused_network.h"
#include "support.h"

#include "runtime/op_harness.h"

namespace lexiren::testing {
namespace {

using runtime::FusedNetwork;
using runtime::NetworkFailure;

// Each case pairs a file's bytes with the exact message expected, past the prefix that loadFailure
// strips. Changing the wording of a loader error therefore means changing it here too.
TEST(Lexnet, MalformedFilesAreRefusedNamingTheOpAndField) {
  // Offsets count floats: 2 * 3 weights fill 0 to 5 and the bias 6 and 7, which together are the 8
  // zeros programBytes appends by default.
  const json weights = {{"offset", 0}, {"shape", {2, 3, 1, 1}}}, bias = {{"offset", 6}, {"shape", {2}}};
  const std::string good = programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights}, {"bias", bias}}});
  // The cases go from the file's outer form inwards: its first bytes, header, program text and
  // weights, then the program's fields, then single ops. In the out-of-range weights case, 6
  // values from offset 4 would end at 10 of 8.
  const std::pair<std::string, std::string> cases[] = {
      {"GIF89a and more bytes", "not a lexiren network file"},
      {"LEXNET1\n\x10", "truncated in its header"},
      {good.substr(0, 40), "truncated in its program"},
      {good + "xy", "truncated in its weights"},
      {testing::lexnetFile("[1, 2]", {}), "its program is not a JSON object"},
      {testing::lexnetFile(R"({"input": {"channels": 3, "height": 0}, "tensors": 2, "output": 1, "ops": []})", {}),
       "its program lacks 'input', 'tensors', 'names', 'output' or 'ops'"},
      {programBytes({{{"op", "frobnicate"}, {"in", 0}, {"out", 1}}}), "op 0 (frobnicate): unknown op 'frobnicate'"},
      {programBytes({{{"op", "conv"}, {"in", 9}, {"out", 1}, {"weights", weights}, {"bias", bias}}}),
       "op 0 (conv): field 'in': tensor 9 out of range (the program has 2)"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", {{"offset", 4}, {"shape", {2, 3, 1, 1}}}},
                      {"bias", bias}}}),
       "op 0 (conv): weights 'weights' out of range (6 at 4 of 8)"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", {{"offset", 0}, {"shape", {6}}}}, {"bias", bias}}}),
       "op 0 (conv): weights 'weights' of rank 1, expected 4"},
      {programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights}, {"bias", bias},
                      {"post", {{{"kind", "gelu"}}}}}}),
       "op 0 (conv): unknown post-op 'gelu'"},
      {programBytes({{{"op", "softmax"}, {"in", 0}}}), "op 0 (softmax): field 'out' missing"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(loadFailure(bytes), message) << message;
  // The program that most cases vary does load, so their refusals come from what each one changes.
  EXPECT_EQ(loadFailure(good), "loaded");
}

// The loader accepts this program, as the input's channels are compared with the weights' only
// once an image is given. The failure is thus a NetworkFailure from forward, not an error at
// loading.
TEST(Lexnet, AnOpThatDoesNotFitItsInputFailsNamingTheNetworkOpAndTensor) {
  testing::TempDir dir;
  const auto file = dir / "net.lexnet";
  // Weights for 4 input channels, while programBytes declares 3. They take 8 floats and the bias 2
  // more, hence the 10 zeros passed below in place of the default 8.
  const json weights = {{"offset", 0}, {"shape", {2, 4, 1, 1}}}, bias = {{"offset", 8}, {"shape", {2}}};
  host::writeFileAtomically(file.string(), programBytes({{{"op", "conv"}, {"in", 0}, {"out", 1}, {"weights", weights},
                                                          {"bias", bias}}},
                                                        2, std::vector<float>(10, 0.0f)));
  // Built outside the try block, so a refusal at loading would escape and fail the test instead of
  // passing for the expected failure.
  FusedNetwork network(file, "test");
  try {
    network.forward(cv::Mat::zeros(4, 4, CV_32FC3));
    FAIL() << "a plan for a 4-channel convolution over 3 channels";
  } catch (const NetworkFailure& failure) {
    EXPECT_STREQ(failure.what(), "the test network, op 0 (conv) on tensor 0 ('t0'): an input of 3 channels, expected 4");
  }
}

// How ops use tensors (docs/lexnet.md): each writes a new one and reads
// only earlier ones, carries only the post-ops its kind can, adds in place
// only a residual no later op reads; the output is some op's. A program
// that breaks a rule ran with wrong values, or crashed, before the loader
// refused it.
TEST(Lexnet, ProgramsThatBreakTheDataflowRulesAreRefusedNamingTheOp) {
  const json softmax = {{"op", "softmax"}, {"in", 0}, {"out", 1}};
  // Takes the op by value and overwrites or adds the given fields, so the shared ops below stay as
  // they are from case to case.
  auto with = [](json op, std::initializer_list<std::pair<const char*, json>> fields) {
    for (const auto& [name, value] : fields) op[name] = value;
    return op;
  };
  // The 9 weights and the 3 biases after them take exactly the 12 zeros of `twelve`; all the
  // linear ops here share them.
  const json linearWeights = {{"offset", 0}, {"shape", {3, 3}}}, linearBias = {{"offset", 9}, {"shape", {3}}};
  // Reads tensor 1, so it needs `view` before it to write that tensor.
  const json linear = {{"op", "linear"}, {"in", 1}, {"out", 2}, {"weights", linearWeights}, {"bias", linearBias}};
  const json view = {{"op", "view"}, {"in", 0}, {"out", 1}};
  const std::vector<float> twelve(12, 0.0f);
  // Takes the program as JSON text and appends no weights, for cases that pick their own tensor
  // names and have no op that needs weights.
  auto program = [](const std::string& body) { return lexnetFile(body, {}); };
  // In the first residual case op 2 adds tensor 2 in place while op 3 still reads it, and would
  // find the sum there. In the second, the residual is the linear op's own input, tensor 1, which
  // comes straight from a view of the program's input.
  const std::pair<std::string, std::string> cases[] = {
      {programBytes({softmax, with(softmax, {{"in", 1}})}),
       "op 1 (softmax): writes tensor 1 ('t1'), which op 0 writes"},
      {programBytes({with(softmax, {{"out", 0}})}), "op 0 (softmax): writes the input, tensor 0"},
      {programBytes({with(softmax, {{"in", 2}}), with(softmax, {{"in", 1}, {"out", 2}})}, 3),
       "op 0 (softmax): reads tensor 2 ('t2'), which no earlier op writes"},
      {program(R"({"input": {"channels": 3, "height": 0}, "tensors": 1, "names": ["x"], "output": 0, "ops": []})"),
       "its output, tensor 0 ('x'), is written by no op"},
      {program(R"({"input": {"channels": 3, "height": 0}, "tensors": 3, "names": ["x", "y", "z"], "output": 2,
                   "ops": [{"op": "softmax", "in": 0, "out": 1}]})"),
       "its output, tensor 2 ('z'), is written by no op"},
      {programBytes({with(softmax, {{"post", {{{"kind", "relu"}}}}})}),
       "op 0 (softmax): a function on an op that takes none"},
      {programBytes({view, linear, with(linear, {{"out", 3}, {"post", {{{"kind", "add"}, {"tensor", 2}}}}}),
                     with(softmax, {{"in", 2}, {"out", 4}})},
                    5, twelve),
       "op 2 (linear): adds tensor 2 ('t2') in place, but it is the input or a later op reads it"},
      {programBytes({view, with(linear, {{"post", {{{"kind", "add"}, {"tensor", 1}}}}})}, 3, twelve),
       "op 1 (linear): adds tensor 1 ('t1') in place, but it is the input or a later op reads it"},
      {programBytes({with(softmax, {{"post", {{{"kind", "add"}, {"tensor", 0}}}}})}),
       "op 0 (softmax): a residual added to an op that takes none"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(loadFailure(bytes), message) << message;
  // The first residual case without its last softmax: nothing reads tensor 2 after the add, so its
  // buffer may be taken over and the program loads.
  EXPECT_EQ(loadFailure(programBytes({view, linear, with(linear, {{"out", 3}, {"post", {{{"kind", "add"}, {"tensor", 2}}}}})},
                                     4, twelve)),
            "loaded");
}

}  // namespace
}  // namespace lexiren::testing
