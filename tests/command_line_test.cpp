// Everything a person or a calling script sees of the command line, byte for
// byte, from the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command/command.h"
#include "command/options.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::Installation;
using testing::RunResult;
using testing::TempDir;

// Compared byte for byte, so its spaces, the line break before "See" and the final newline count.
// A new or renamed option has to be added here as well as to the help golden files.
const std::string kUsage =
    "Usage: lexiren [--img <img>] [--output <output>] [--img-dir <img-dir>] [--output-dir <output-dir>] [--merge] "
    "[--debug] --code <code>\n  See 'lexiren --help' for more information.\n";
// Comes before the error line when the code is absent or has no value; it carries its own newline
// because usageError adds none after a hint.
const std::string kCodeHint = "Help:  --code <code>  Security code for verification\n";

// Builds the whole expected standard error of a usage failure: hint, "Error: " line, then usage.
// With no hint the text starts directly at "Error: ". Messages are passed without a final newline,
// since one is added here.
std::string usageError(const std::string& message, const std::string& hint = "") {
  return hint + "Error: " + message + "\n" + kUsage;
}

class CommandLine : public testing::InstalledTest {};

// One run and everything it must produce; out and err are complete texts, not fragments, so an
// empty string demands a silent stream.
struct Row {
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status;
};

// The statuses fall into three groups: 0 for help, 64 for a command line that cannot be accepted,
// 1 for accepted arguments whose image then fails to load. The rows also pin which report wins.
// Help beats a misspelt option and a stray word, and a wrong code is reported before a nonexistent
// image is looked at. When --img is given twice the last one counts, so the report names
// missing.png and not a.png.
TEST_F(CommandLine, EveryReportAndExitStatus) {
  const std::string help = testing::golden("help-80.txt");
  // A missing code hides other mistakes: "--imgdir photos" gets this report, and only with a code
  // added does it become the unknown option report. The empty command line differs again, with the
  // full help in place of hint and usage.
  const std::string missingCode = usageError("Missing expected argument '--code <code>'", kCodeHint);
  // No newline at the end, because usageError supplies it.
  const std::string shells = "Please use --generate-completion-script=<shell> with one of:\n    zsh bash fish";
  // Suggestions go to the nearest option: "--imgDir" is two edits from "--img-dir" but three from
  // "--img". "--out" is three edits from both "--img" and "--output", and the expected answer is
  // the one the help lists first. Escaping depends on the whole argument: a tab in "b\tc\d" makes
  // its backslash double too, while "b\d" without a control character keeps its single one. A
  // value starting with a hyphen is taken only after "=", so "--img -scan.png" lacks a value but
  // "--img=-scan.png" reaches the image loader.
  const std::vector<Row> rows = {
      {{}, "", "Error: Missing expected argument '--code <code>'\n\n" + help, 64},
      {{"--help"}, help, "", 0},
      {{"-h"}, help, "", 0},
      {{"--help-hidden"}, help, "", 0},
      {{"--imgdir", "x", "stray", "--help"}, help, "", 0},
      {{"--code", "000000", "--help"}, help, "", 0},
      {{"--img", "a.png"}, "", missingCode, 64},
      {{"--imgdir", "photos"}, "", missingCode, 64},
      {{"--imgdir", "photos", "--code", "123456"}, "", usageError("Unknown option '--imgdir'. Did you mean '--img-dir'?"), 64},
      {{"--out", "x", "--code", "123456"}, "", usageError("Unknown option '--out'. Did you mean '--img'?"), 64},
      {{"--imgDir", "x", "--code", "123456"}, "", usageError("Unknown option '--imgDir'. Did you mean '--img-dir'?"), 64},
      {{"-img", "x", "--code", "123456"}, "", usageError("Unknown option '-img'. Did you mean '--img'?"), 64},
      // Distances count characters, not bytes.
      {{"--d\u00E9b\u00FCg", "--code", "123456"}, "", usageError("Unknown option '--d\u00E9b\u00FCg'. Did you mean '--debug'?"), 64},
      // Control characters are escaped, as in path reports; printable text stays as typed.
      {{"--x\x1b[31m\nz", "--code", "123456"}, "", usageError("Unknown option '--x\\u{1B}[31m\\nz'"), 64},
      {{"--img", "a", "b\tc\\d", "--code", "123456"}, "", usageError("Unexpected argument 'b\\tc\\\\d'"), 64},
      {{"--img", "a", "b\\d", "--code", "123456"}, "", usageError("Unexpected argument 'b\\d'"), 64},
      {{"--\u00F6utp\u00FCt", "x", "--code", "123456"}, "", usageError("Unknown option '--\u00F6utp\u00FCt'. Did you mean '--output'?"), 64},
      {{"--\u56FE\u50CF", "x", "--code", "123456"}, "", usageError("Unknown option '--\u56FE\u50CF'. Did you mean '--img'?"), 64},
      {{"-\u00E9", "--code", "123456"}, "", usageError("Unknown option '-\u00E9'"), 64},
      {{"-x", "--code", "123456"}, "", usageError("Unknown option '-x'"), 64},
      {{"--version", "--code", "123456"}, "", usageError("Unknown option '--version'"), 64},
      {{"--help-me=now", "--code", "123456"}, "", usageError("Unknown option '--help-me'"), 64},
      {{"help", "--code", "123456"}, "", usageError("Unexpected argument 'help'"), 64},
      {{"--code", "123456", "a", "b"}, "", usageError("2 unexpected arguments: 'a', 'b'"), 64},
      {{"--code", "123456", "--", "--img"}, "", usageError("Unexpected argument '--img'"), 64},
      {{"--code", "123456", "--", "---x"}, "", usageError("Unexpected argument '---x'"), 64},
      {{"--merge=yes"}, "", usageError("The option '--merge' does not take any value, but 'yes' was specified."), 64},
      {{"--code"}, "", usageError("Missing value for '--code <code>'", kCodeHint), 64},
      {{"--code", "-h"}, "", usageError("Missing value for '--code <code>'", kCodeHint), 64},
      {{"--img", "-scan.png", "--code", "123456"}, "",
       usageError("Missing value for '--img <img>'", "Help:  --img <img>  Path to a single image file\n"), 64},
      {{"--img=-scan.png", "--code", "123456"}, "", "Error: imageLoadFailed(path: \"-scan.png\")\n", 1},
      {{"--img", "", "--code", "123456"}, "", "Error: imageLoadFailed(path: \"\")\n", 1},
      {{"---x", "--code", "123456"}, "", usageError("Invalid option: ---x"), 64},
      {{"---completion", "--help"}, "", usageError("Internal error. Invalid state while parsing command-line arguments."), 64},
      {{"--generate-completion-script", "tcsh"}, "", usageError("Can't generate completion scripts for 'tcsh'.\n" + shells), 64},
      // Control characters are escaped in every report (they once set the
      // terminal's title, colour or cleared its screen).
      {{"--merge=\x1b]0;T\x07", "--code", "123456"}, "",
       usageError("The option '--merge' does not take any value, but '\\u{1B}]0;T\\u{7}' was specified."), 64},
      {{"---\x1b[31m", "--code", "123456"}, "", usageError("Invalid option: ---\\u{1B}[31m"), 64},
      {{"--generate-completion-script", "\x1b[2J"}, "",
       usageError("Can't generate completion scripts for '\\u{1B}[2J'.\n" + shells), 64},
      {{"--generate-completion-script=zsh", "--code", "123456"}, "",
       usageError("Unknown option '--generate-completion-script'"), 64},
      {{"--code", "123456"}, "", usageError("Either --img or --img-dir must be provided"), 64},
      {{"--code", "123456", "--merge", "--debug", "--output", "o", "--output-dir", "p"}, "",
       usageError("Either --img or --img-dir must be provided"), 64},
      {{"--code", "12345"}, "", usageError("Invalid security code"), 64},
      {{"--code", "0123456"}, "", usageError("Invalid security code"), 64},
      {{"--code", " 123456"}, "", usageError("Invalid security code"), 64},
      {{"--code", "1234567"}, "", usageError("Invalid security code"), 64},
      {{"--code", "654321", "--img", "missing.png"}, "", usageError("Invalid security code"), 64},
      {{"--img", "a.png", "--img", "missing.png", "--code=123456"}, "", "Error: imageLoadFailed(path: \"missing.png\")\n", 1},
  };
  for (const auto& row : rows) {
    std::string shown;
    // Brackets keep empty arguments and inner spaces visible in a failure message: "--img"
    // followed by an empty value shows as "[--img] []".
    for (const auto& a : row.arguments) shown += "[" + a + "] ";
    // Each report as the first attempt gets it (the lock-out has its own tests).
    installation().forgetWrongCodes();
    RunResult result = runPlain(row.arguments);
    // These are EXPECT checks, so one bad row does not hide the results of the rows after it.
    EXPECT_EQ(result.out, row.out) << shown;
    EXPECT_EQ(result.err, row.err) << shown;
    EXPECT_EQ(result.status, row.status) << shown;
  }
  // Checked once after the loop, so a leftover file fails the test without telling which row wrote
  // it. It covers the rows that name an output too.
  EXPECT_EQ(testing::listFiles(work_.path()), std::vector<std::string>{});
}

TEST_F(CommandLine, HelpFollowsTheTerminalWidth) {
  const std::pair<int, std::string> widths[] = {{80, "help-80.txt"}, {200, "help-200.txt"}, {26, "help-26.txt"}};
  for (const auto& [columns, file] : widths) {
    RunResult result = installation().runInTerminal({"--help"}, work_.path(), columns);
    EXPECT_EQ(result.out, testing::golden(file)) << columns;
    EXPECT_EQ(result.status, 0);
  }
  // The empty-argument report goes to standard error, laid out for the terminal on standard output.
  RunResult empty = installation().runInTerminal({}, work_.path(), 200);
  EXPECT_EQ(empty.err, "Error: Missing expected argument '--code <code>'\n\n" + testing::golden("help-200.txt"));
}

TEST_F(CommandLine, LostStandardOutputIsAFailure) {
  // Writes to /dev/full fail as on a full disk. The first word after the script becomes $0, which
  // passes the binary's path without quoting it into the script. Only standard output is
  // redirected, so the error report can still be captured, and bash returns the status of the
  // program as its own.
  RunResult result = testing::runProgram(
      {"/bin/bash", "-c", "\"$0\" --help > /dev/full", installation().binary().string()}, work_.path());
  EXPECT_EQ(result.err, "Error: Cannot write to standard output\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(CommandLine, MachineReadableHelpNeverShowsTheCode) {
  RunResult result = runPlain({"--experimental-dump-help"});
  // Stops here on failure, since parsing an error report as JSON would throw.
  ASSERT_EQ(result.status, 0);
  auto help = nlohmann::json::parse(result.out);
  EXPECT_EQ(help["serializationVersion"], 0);
  EXPECT_EQ(help["command"]["commandName"], "lexiren");
  EXPECT_EQ(help["command"]["abstract"], "Perform OCR on single image or batch of images");
  const auto& arguments = help["command"]["arguments"];
  // Must stop the test when the count is wrong: the entries 4 and 6 read below are not
  // range-checked on a const array.
  ASSERT_EQ(arguments.size(), 8u);
  std::vector<std::string> names;
  for (const auto& argument : arguments) names.push_back(argument["preferredName"]["name"]);
  // Order matters, not just membership. It also gives the positions used next: 4 is "merge", a
  // flag, and 6 is "code", an option with a value.
  EXPECT_EQ(names, (std::vector<std::string>{"img", "output", "img-dir", "output-dir", "merge", "debug", "code", "help"}));
  EXPECT_EQ(arguments[4]["kind"], "flag");
  EXPECT_EQ(arguments[6]["kind"], "option");
  EXPECT_EQ(arguments[6]["isOptional"], false);
  // Searches the raw text, so the accepted code would be found in any field, not only in those
  // parsed above.
  EXPECT_EQ(result.out.find("123456"), std::string::npos);
  EXPECT_EQ(result.out.find("magic"), std::string::npos);
}

TEST_F(CommandLine, CompletionScriptsForEachShell) {
  const std::string shells = "Please use --generate-completion-script=<shell> with one of:\n    zsh bash fish";
  EXPECT_EQ(runPlain({"--generate-completion-script"}).err, usageError("Can't autodetect a supported shell.\n" + shells));
  EXPECT_EQ(runPlain({"--generate-completion-script"}, {{"SHELL", "/bin/tcsh"}}).status, 64);
  // The shell is taken from the last part of SHELL, whatever its folder, and must give the same
  // script as naming it outright.
  EXPECT_EQ(runPlain({"--generate-completion-script"}, {{"SHELL", "/usr/bin/fish"}}).out,
            runPlain({"--generate-completion-script=fish"}).out);
  // An empty value after "=" is an explicit choice of a shell with no name, so it must not fall
  // back to detection from SHELL.
  EXPECT_EQ(runPlain({"--generate-completion-script="}).err,
            usageError("Can't generate completion scripts for ''.\n" + shells));

  for (const char* shell : {"zsh", "bash", "fish"}) {
    RunResult script = runPlain({"--generate-completion-script", shell});
    ASSERT_EQ(script.status, 0) << shell;
    EXPECT_NE(script.out.find("img-dir"), std::string::npos) << shell;
    // Bash is left out because its candidates are bare words without descriptions. The std::string
    // makes this compare text and not pointers.
    if (shell != std::string("bash")) {
      EXPECT_NE(script.out.find("Directory containing images for batch mode"), std::string::npos) << shell;
    }
    // The probes below load these saved scripts by name from the work folder.
    testing::writeBytes(work_ / (std::string("lexiren.") + shell), script.out);
  }
  // zsh and fish accept their scripts.
  for (const char* shell : {"zsh", "fish"}) {
    // With -n the shell only parses the script and runs nothing in it.
    RunResult check = testing::runProgram({std::string("/usr/bin/") + shell, "-n", std::string("lexiren.") + shell},
                                          work_.path());
    EXPECT_EQ(check.status, 0) << shell << ": " << check.err;
  }
  // Each shell really completes, as a user pressing TAB: names with spaces
  // stay one word, directory options offer only directories, and a value
  // after "=" completes like one in the next word.
  testing::writeBytes(work_ / "my file.png", "");
  // Shares the prefix "my" with the file above, so completing "my" shows whether an option offers
  // both or only the directory.
  std::filesystem::create_directory(work_ / "mydir");
  // Imitates what bash sets up on TAB: the words typed so far and the index of the last one. Bash
  // splits words at "=", which is why "--img = my" is passed as three words.
  const std::string bashProbe =
      "source ./lexiren.bash\n"
      "show() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _lexiren; printf '[%s]' \"${COMPREPLY[@]}\"; echo; }\n"
      "show lexiren --i; show lexiren --img my; show lexiren --img-dir my; show lexiren --img = my\n"
      "show lexiren --output-dir =; show lexiren --code 1\n";
  RunResult bash = testing::runProgram({"/bin/bash", "-c", bashProbe}, work_.path());
  // The last "[]" means no candidates, as printf prints its format once when given none. The probe
  // does not clear COMPREPLY between calls, so this also shows that the completion function resets
  // it.
  EXPECT_EQ(bash.out, "[--img][--img-dir]\n[my file.png][mydir]\n[mydir]\n[my file.png][mydir]\n[mydir]\n[]\n") << bash.err;

  // Fish prints each candidate with a tab and its description; the replacement drops those, and
  // "==" ends the answer to each line.
  RunResult fish = testing::runProgram(
      {"/usr/bin/fish", "-c",
       "source lexiren.fish; for line in 'lexiren --img-dir my' 'lexiren --img my' 'lexiren --img=my'; "
       "complete -C$line | string replace -r '\\t.*' ''; echo ==; end"},
      work_.path());
  EXPECT_EQ(fish.out, "mydir/\n==\nmy file.png\nmydir/\n==\n--img=my file.png\n--img=mydir/\n==\n") << fish.err;

  // Zsh finds a completion function by a file of the same name, hence the underscore and no
  // extension.
  std::filesystem::rename(work_ / "lexiren.zsh", work_ / "_lexiren");
  RunResult zsh = testing::runProgram(
      {"/usr/bin/zsh", "-f", std::string(LEXIREN_TEST_SOURCE_DIR) + "/shells/zsh_complete.zsh", work_.path().string(),
       "lexiren --img-dir my", "lexiren --img my\\ f", "lexiren --me", "lexiren --output=myd"},
      work_.path());
  // A finished file name or flag is followed by a space, while a directory ends in "/" without one
  // so that the path can go on.
  EXPECT_EQ(zsh.out, "lexiren --img-dir mydir/\nlexiren --img my\\ file.png \nlexiren --merge \nlexiren --output=mydir/\n")
      << zsh.err;
}

// The manual page comes from the option table and renders without a warning.
TEST(ManualPage, RendersCleanlyAndListsEveryOption) {
  TempDir dir;
  const std::string page = manPage("0.1.0", "2026-12-16");
  testing::writeBytes(dir / "lexiren.1", page);
  // -ww turns on every warning and -z discards the rendered page. Groff can warn and still exit
  // with 0, so the empty standard error is the check that catches warnings.
  RunResult rendered = testing::runProgram({"/usr/bin/groff", "-ww", "-z", "-man", (dir / "lexiren.1").string()}, dir.path());
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.err, "");
  for (const auto& option : kOptions) {
    std::string escaped;
    // The page writes hyphens as "\-", so "img-dir" has to be searched for as "img\-dir".
    for (char c : option.longName()) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    // The font marks on both sides make the match a whole name: "img" is not satisfied by the
    // entry for "img-dir".
    EXPECT_NE(page.find("\\fB" + escaped + "\\fR"), std::string::npos) << option.name;
  }
  for (const char* section : {"SYNOPSIS", "OPTIONS", "THE ACCESS CODE", "MODES", "MERGED TEXT", "EXIT STATUS", "FILES",
                              "EXAMPLES"}) {
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  }
}

TEST(AccessCodeSetting, MissingOrMalformedRefusesWorkButNotHelp) {
  TempDir root;
  Installation missing(root / "missing", std::nullopt);
  const std::string file = missing.accessCodeFile().string();
  // A real, readable page, so the refusal below can only come from the setting.
  testing::renderText(root / "page.png", {.lines = {"abc"}});
  RunResult refused = missing.run({"--code", "123456", "--img", "page.png", "--output", "out"}, root.path());
  EXPECT_EQ(refused.err, "Error: The access code setting is unusable: Cannot read '" + file +
                             "': No such file or directory; write the six digits there (mode 0600), or build with "
                             "-DLEXIREN_ACCESS_CODE=NNNNNN\n");
  // Status 1 and no usage text: the command line itself was fine.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(missing.run({"--help"}, root.path()).status, 0);

  // "12345" with a newline is six bytes long, so counting bytes would not be enough. One newline
  // after six digits is accepted further down, two are not, and an empty file counts as malformed,
  // not as absent.
  for (const std::string bad : {"12345\n", "1234567", "12345a", "123456\n\n", "", " 123456"}) {
    Installation malformed(root / "malformed", bad);
    RunResult result = malformed.run({"--code", "123456", "--img", "page.png", "--output", "out"}, root.path());
    EXPECT_EQ(result.err, "Error: The access code setting '" + malformed.accessCodeFile().string() +
                              "' is malformed: it must hold exactly six digits\n")
        << bad;
    EXPECT_EQ(result.status, 1);
    // Lets the next value start from a fresh installation in the same folder.
    std::filesystem::remove_all(root / "malformed");
  }
  // None of the refused runs may get as far as creating the output folder.
  EXPECT_FALSE(std::filesystem::exists(root / "out"));

  Installation withNewline(root / "newline", std::string("654321\n"));
  // Getting the report about --img shows that the code matched despite the newline, without
  // needing an image. The table above refuses this same code, so the accepted value follows the
  // installation's file.
  EXPECT_EQ(withNewline.run({"--code", "654321"}, root.path()).err,
            usageError("Either --img or --img-dir must be provided"));
}

}  // namespace
}  // namespace lexiren
