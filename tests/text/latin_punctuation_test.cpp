// Full-width punctuation and quotation marks in Latin text.
#include <gtest/gtest.h>

#include "recognition/text/latin_punctuation.h"

namespace lexiren {
using namespace engine;
namespace {

// Each line is judged alone and as a whole: it needs a letter or digit and no CJK character. Marks
// are replaced one for one without adding a space, so the colon in the TOTAL line stays tight
// against 12.50.
TEST(LatinPunctuation, FullWidthFormsInLatinLinesBecomeAsciiChineseKeepsItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"SUBTOTAL\uFF08QTY 4\uFF09", "SUBTOTAL(QTY 4)"},
      {"TOTAL\uFF1A12.50\uFF0C CASH", "TOTAL:12.50, CASH"},
      {"Caf\u00E9\uFF1A 3", "Caf\u00E9: 3"},
      {"Q\uFF0E if\uFF1B not 65\uFF01 Why\uFF1F", "Q. if; not 65! Why?"},
      {"\u5408\u8BA1\uFF1A12.50", "\u5408\u8BA1\uFF1A12.50"},      // Chinese on the line
      {"TEL\uFF1A\u3000555", "TEL\uFF1A\u3000555"},                  // an ideographic space is CJK
      {"\uFF08\uFF09\uFF1A", "\uFF08\uFF09\uFF1A"},                 // no letter or digit
      {"Hello World 2026", "Hello World 2026"},
  };
  for (const auto& [read, written] : cases) EXPECT_EQ(asciiPunctuationInLatinText(read), written) << read;
}

// The marks read on all lines decide together, so the whole image goes into one call. Double and
// single marks are judged apart: in the first case It's keeps its straight apostrophe, in the
// second "free" keeps its straight double marks.
TEST(LatinPunctuation, StraightQuotesTurnCurlyOnlyOnImagesSetWithCurlyOnes) {
  struct Case {
    const char* what;
    std::vector<std::string> read, written;
  };
  const Case cases[] = {
      {"one curly pair: the image's other double marks turn",
       {"He said \u201CWood\" was", "the \"Source\" of it,", "It's \"here\"."},
       {"He said \u201CWood\u201D was", "the \u201CSource\u201D of it,", "It's \u201Chere\u201D."}},
      {"singles and apostrophes, where a curly single was read",
       {"The \u2018System Libraries' of", "it's 'open' (\"free\")", "the Source\u2032 at 5\u2032"},
       {"The \u2018System Libraries\u2019 of", "it\u2019s \u2018open\u2019 (\"free\")", "the Source\u2019 at 5\u2032"}},
      {"an asterisk opening a quoted word",
       {"\u201CSo\u201D he was", "of *Wood\" and", "*Wood and", "a note* here", "* item \"x\""},
       {"\u201CSo\u201D he was", "of \u201CWood\u201D and", "*Wood and", "a note* here", "* item \u201Cx\u201D"}},
      {"no curly mark read: straight marks stay", {"the \"Source\" it's", "*Wood\" and"},
       {"the \"Source\" it's", "*Wood\" and"}},
      {"Chinese lines are neither evidence nor changed", {"\u4ED6\u8BF4\u201C\u597D\u201D", "the \"Source\"", "\u4E2D\"\u6587\""},
       {"\u4ED6\u8BF4\u201C\u597D\u201D", "the \"Source\"", "\u4E2D\"\u6587\""}},
  };
  // The function edits its argument in place, so it gets a copy. Comparing whole vectors also
  // checks the lines that must stay.
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.read;
    curlyQuotesWhereTheImageUsesThem(lines);
    EXPECT_EQ(lines, c.written) << c.what;
  }
}

// Spaced colons must be numerous and clearly outnumber tight ones. Six against the form's two
// suffice; five against one are too few, and six against five show no clear habit.
TEST(LatinPunctuation, ColonsGetTheSpaceAfterThemWhereTheImageSetsIt) {
  const std::vector<std::string> form = {"Name: Aisha Wilson", "Phone:8291", "City: Leeds", "Date of birth: 1977",
                                         "Group no.:Emma Moore", "State: Ohio", "Salary: 376", "Reason: none"};
  const std::vector<std::string> spaced = {"Name: Aisha Wilson", "Phone: 8291", "City: Leeds", "Date of birth: 1977",
                                           "Group no.: Emma Moore", "State: Ohio", "Salary: 376", "Reason: none"};
  // Appended to the form, these lines meet an image already known to space its colons, so each
  // stays for a reason of its own.
  const std::vector<std::string> staying = {"at 12:30 via http://x.org", "A4:B7", "\u59D3\u540D:\u738B", "Total:"};
  // Takes the lines by value, leaving form and spaced unchanged for the other cases.
  auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Case {
    const char* what;
    std::vector<std::string> read, written;
  };
  // The full-width case gains an ASCII space while its colon keeps its width; turning it into
  // ASCII is the work of asciiPunctuationInLatinText.
  const Case cases[] = {
      {"a form: its tight colons after a word spaced", form, spaced},
      {"on a form, what stays: times, addresses, colons after digits, Chinese lines, a colon at the end",
       with(form, staying), with(spaced, staying)},
      {"a full-width colon spaced too", {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "f: 6", "Name：Aisha"},
       {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "f: 6", "Name： Aisha"}},
      {"too few spaced colons to tell", {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "Phone:8291"},
       {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "Phone:8291"}},
      {"an image of colons set tight", {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "f: 6", "host:80", "user:x", "key:val",
                                        "id:7", "port:22"},
       {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "f: 6", "host:80", "user:x", "key:val", "id:7", "port:22"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.read;
    spacesAfterColonsWhereTheImageSetsThem(lines);
    EXPECT_EQ(lines, c.written) << c.what;
  }
}

}  // namespace
}  // namespace lexiren
