// The multi-user installation: installed as root with a dedicated group,
// run by an unprivileged user, who gets the work done and owns its files but
// cannot read the access code.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "support.h"

namespace lexiren {
namespace {

using testing::RunResult;
namespace fs = std::filesystem;

constexpr const char* kGroup = "lexiren-test";
// Kept as text because it goes into command lines and a file name; the ownership checks below
// repeat it as a number.
constexpr const char* kNobody = "65534";

// Runs the command with both ids changed and root's supplementary groups dropped. Group access to
// the installed files can then come only from the program's setgid bit, not from groups inherited
// from the test process.
RunResult asNobody(const std::vector<std::string>& command, const fs::path& cwd) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                                   std::string("--regid=") + kNobody, "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return testing::runProgram(argv, cwd);
}

TEST(MultiUserInstall, EveryUserRunsItAsThemselvesAndOnlyTheToolReadsTheCode) {
  if (::getuid() != 0) GTEST_SKIP() << "installing setgid needs root";
  if (!::getgrnam(kGroup)) {
    RunResult added = testing::runProgram({"/usr/sbin/groupadd", "--system", kGroup}, "/");
    ASSERT_EQ(added.status, 0) << added.err;
  }
  testing::TempDir root;
  // This leaves mode 0755: the unprivileged user can pass through to the prefix and the work
  // directory, but can't add or remove entries here.
  fs::permissions(root.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const fs::path prefix = root / "prefix";
  fs::create_directories(prefix / "etc/lexiren");
  testing::writeBytes(prefix / "etc/lexiren/access-code", "123456\n");
  // The code file starts as 0600 before the install, so the 0640 and the group found afterwards
  // are the install's doing.
  fs::permissions(prefix / "etc/lexiren/access-code", fs::perms::owner_read | fs::perms::owner_write);
  RunResult installed = testing::runProgram(
      {LEXIREN_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), std::string("-DLEXIREN_INSTALL_GROUP=") + kGroup, "-P",
       std::string(LEXIREN_BUILD_DIR) + "/cmake_install.cmake"},
      root.path());
  ASSERT_EQ(installed.status, 0) << installed.err;

  struct stat binary {}, code {};
  ASSERT_EQ(::stat((prefix / "libexec/lexiren").c_str(), &binary), 0);
  ASSERT_EQ(::stat((prefix / "etc/lexiren/access-code").c_str(), &code), 0);
  // The group exists by now, found or added above, so the lookup has an entry to return.
  const gid_t group = ::getgrnam(kGroup)->gr_gid;
  // The mask 07777 keeps the setgid bit, which 0777 would hide. 02711 lets group and others
  // execute the program but not read it.
  EXPECT_EQ(binary.st_mode & 07777, 02711u);
  EXPECT_EQ(binary.st_gid, group);
  EXPECT_EQ(code.st_mode & 07777, 0640u);
  EXPECT_EQ(code.st_gid, group);

  const fs::path work = root / "work";
  fs::create_directory(work);
  testing::renderText(work / "page.png", {.lines = {"春夏秋冬"}, .width = 300});
  // The page was rendered by root, so the tree is handed over; otherwise the tool couldn't create
  // its output in the work directory.
  RunResult chowned = testing::runProgram({"/bin/chown", "-R", std::string(kNobody) + ":" + kNobody, work.string()}, "/");
  ASSERT_EQ(chowned.status, 0) << chowned.err;

  RunResult result = asNobody({(prefix / "bin/lexiren").string(), "--code", "123456", "--img", "page.png",
                               "--output", "out", "--debug"},
                              work);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* written : {"out/page.json", "page_boxes.png"}) {
    struct stat file {};
    ASSERT_EQ(::stat((work / written).c_str(), &file), 0) << written;
    EXPECT_EQ(file.st_uid, 65534u) << written;
    // A new file normally takes its creator's effective group, so output written while the setgid
    // group is in force would show that group here instead.
    EXPECT_EQ(file.st_gid, 65534u) << written;
  }
  // Nor the program or the models: other users run them but cannot copy them.
  for (const char* secret : {"etc/lexiren/access-code", "libexec/lexiren", "share/lexiren/models/rec.lexnet"}) {
    EXPECT_EQ(asNobody({"/bin/cat", (prefix / secret).string()}, work).status, 1) << secret;
  }
  RunResult wrong = asNobody({(prefix / "bin/lexiren").string(), "--code", "654321", "--img", "page.png"}, work);
  EXPECT_EQ(wrong.status, 64) << wrong.err;
  // The wrong code is kept where the user cannot forget it.
  const fs::path record = prefix / "var/lib/lexiren/wrong-codes" / kNobody;
  // The record is named after the user's id and begins with a ten-digit, zero-padded number and a
  // space. Only these eleven characters are compared, so the rest may vary.
  EXPECT_EQ(testing::readBytes(record).substr(0, 11), "0000000001 ");
  // rm -f succeeds when the file is missing, so a nonzero status means the removal itself was
  // refused.
  EXPECT_NE(asNobody({"/bin/rm", "-f", record.string()}, work).status, 0);
  EXPECT_TRUE(fs::exists(record));
}

// After an install, each shell finds the completions in its standard place
// under the prefix, and man finds the manual page.
TEST(Installed, CompletionsAndManualPageLoadFromTheirStandardPlaces) {
  testing::TempDir root;
  const fs::path prefix = root / "prefix";
  RunResult installed = testing::runProgram(
      {LEXIREN_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P",
       std::string(LEXIREN_BUILD_DIR) + "/cmake_install.cmake"},
      root.path());
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string share = (prefix / "share").string();
  // The prefix comes first in both lists, so its program and data are found ahead of system
  // copies. The shells below share this environment.
  const std::map<std::string, std::string> environment = {
      {"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"}, {"XDG_DATA_DIRS", share + ":/usr/share"}};

  // bash-completion loads a command's completion on demand, so the script asks for it by name and
  // then prints what was registered.
  RunResult bash = testing::runProgram(
      {"/bin/bash", "-c",
       "source /usr/share/bash-completion/bash_completion; __load_completion lexiren; complete -p lexiren"},
      root.path(), environment);
  EXPECT_EQ(bash.out, "complete -F _lexiren lexiren\n") << bash.err;

  // compinit scans fpath, so the directory has to be added before it runs. -f skips the startup
  // files, -u accepts directories without asking, and -D writes no dump file.
  RunResult zsh = testing::runProgram(
      {"/usr/bin/zsh", "-f", "-c",
       "fpath=(" + share + "/zsh/vendor-completions $fpath); autoload -Uz compinit; compinit -u -D; print $_comps[lexiren]"},
      root.path(), environment);
  EXPECT_EQ(zsh.out, "_lexiren\n") << zsh.err;

  // With -C fish prints the candidates for a command line, each followed by a tab and its
  // description.
  RunResult fish = testing::runProgram({"/usr/bin/fish", "-c", "complete -C'lexiren --img-d'"}, root.path(), environment);
  EXPECT_EQ(fish.out, "--img-dir\tDirectory containing images for batch mode\n") << fish.err;

  for (const std::string page : {"lexiren", "lexiren-shard"}) {
    // MANPAGER=cat sends the formatted page straight to the captured output, where an interactive
    // pager could wait for a key.
    RunResult man = testing::runProgram({"/usr/bin/man", "-M", share + "/man", page}, root.path(),
                                        {{"MANPAGER", "cat"}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(man.status, 0) << page << ": " << man.err;
    EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos) << page;
    EXPECT_EQ(man.err, "") << page;  // the page's roff is sound
  }
  // Indexed, as a package's trigger indexes them, apropos finds both.
  RunResult indexed = testing::runProgram({"/usr/bin/mandb", "-q", "-u", share + "/man"}, root.path(),
                                          {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  // apropos searches the index and not the pages, so mandb has to run first.
  RunResult apropos = testing::runProgram({"/usr/bin/apropos", "-M", share + "/man", "lexiren"}, root.path(),
                                          {{"PATH", "/usr/bin:/bin"}});
  EXPECT_NE(apropos.out.find("lexiren-shard (1)"), std::string::npos) << apropos.out << apropos.err;
  // This can't be met by the other page's entry, since "lexiren" is followed there by a hyphen and
  // not by " (1)".
  EXPECT_NE(apropos.out.find("lexiren (1)"), std::string::npos) << apropos.out << apropos.err;
}

}  // namespace
}  // namespace lexiren
