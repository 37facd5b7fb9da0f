// One script per text.
#include <gtest/gtest.h>

#include "recognition/text/chinese_script.h"

namespace lexiren {
using namespace engine;
namespace {

// What the model wrote in simplified form on a traditional line becomes
// traditional; simplified, English and deliberately mixed text stay as read.
TEST(ChineseScript, TraditionalTextGetsItsSimplifiedSlipsInTraditionalForm) {
  ChineseScript script;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"這是一個測試，为什麼不行", "這是一個測試，為什麼不行"},
      {"這個版本的 Linux 內核为 2.6 版", "這個版本的 Linux 內核為 2.6 版"},
      {"請將檔案儲存到这個目錄", "請將檔案儲存到這個目錄"},
      {"这是一个测试，为什么不行", "这是一个测试，为什么不行"},
      {"Hello World 2026, (c) Debian", "Hello World 2026, (c) Debian"},
      {"简体字与繁體字對照", "简体字与繁體字對照"},
      {"发 發 髮", "发 發 髮"},
  };
  for (const auto& [read, expected] : cases) {
    std::vector<std::string> lines = {read};
    script.giveOneScript(lines);
    EXPECT_EQ(lines.front(), expected) << read;
  }
}

// The evidence must be more than one character: one traditional-only
// character against one simplified-only is no traditional text, whatever
// the ratio asked for.
TEST(ChineseScript, OneTraditionalCharacterIsNoEvidence) {
  ChineseScript script;
  EXPECT_FALSE(script.isTraditionalText({"這是为"}, 0.5));
  EXPECT_TRUE(script.isTraditionalText({"這個是为"}, 0.5));
  EXPECT_FALSE(script.isTraditionalText({"這個是为"}, 2.0));
}

}  // namespace
}  // namespace lexiren
