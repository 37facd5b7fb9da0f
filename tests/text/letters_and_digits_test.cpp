// Letters and digits told apart by the rest of their word.
#include <gtest/gtest.h>

#include "recognition/text/letters_and_digits.h"

namespace lexiren {
using namespace engine;
namespace {

TEST(LettersAndDigits, AWordsOwnCaseAndDigitsShowItsLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"VERSI0N=\"12\"", "VERSION=\"12\""},
      {"P0ST -> lwp-request", "POST -> lwp-request"},
      {"BUG_REPoRT_URL SUPPoRT", "BUG_REPORT_URL SUPPORT"},
      {"ACCESs DEVIcE", "ACCESs DEVICE"},                  // only between two capitals
      {"THE couRT: Q.", "THE COURT: Q."},                  // beside a word of capitals
      {"the sRGB space, use cURL, 8 vCPU", "the sRGB space, use cURL, 8 vCPU"},
      {"1rwxrwxrwx 1 root", "lrwxrwxrwx 1 root"},
      {"x86_64-1inux-gnu", "x86_64-linux-gnu"},
      {"Manager 0livia Brown, 0ctober", "Manager Olivia Brown, October"},
      {"Jun 2\u03B8 2025, \u03981, i = \u03B8;", "Jun 20 2025, 01, i = \u03B8;"},
      {"\u03B1 = 2\u03B8", "\u03B1 = 2\u03B8"},          // Greek on the line: a theta
      // Left as read: codes, numbers with units, mixed case, two odd ones.
      {"X11 MP3 A0B 1080p H20 KX0B7", "X11 MP3 A0B 1080p H20 KX0B7"},
      {"1st 1min 10rwx 1Mbit 0days 0x1f", "1st 1min 10rwx 1Mbit 0days 0x1f"},
      {"iPhone MoS2 GmbH MHz", "iPhone MoS2 GmbH MHz"},
      {"B00K S0oN", "B00K S0oN"},
      {"Caf\u00E9 P0ST", "Caf\u00E9 POST"},                 // other characters keep their bytes
      {"\u4E2D P0ST", "\u4E2D P0ST"},                      // a line with CJK is left as read
  };
  for (const auto& [read, written] : cases) EXPECT_EQ(lettersAndDigitsByTheirWord(read), written) << read;
}

}  // namespace
}  // namespace lexiren
