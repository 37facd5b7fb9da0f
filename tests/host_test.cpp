/*
 * Checks the host helpers for paths, atomic writes, directory listing, bounded reads and JSON
 * text, and the string sort order, against literal expected values. Each test that writes to disk
 * makes its own TempDir, prepares it through the testing helpers, calls the host function, and
 * then judges the outcome by mode, content or listing, so no test depends on another's files.
 * Expected failures arrive as host::SystemError, mostly compared by their exact text. Two tests
 * read the umask by setting it and putting it back, which briefly changes state shared by the
 * whole process.
 */
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/host.h"
#include "jobs/jobs.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A join puts exactly one slash between the parts, whichever side already has one: "out/" with
// "a.json" and "imgs" with "/abs/a.png" both come out with a single slash. An empty base adds
// none, so a relative name doesn't turn into an absolute one.
TEST(Paths, JoinLastComponentAndExtensions) {
  struct Case {
    std::string base, component, joined;
  } joins[] = {
      {"out", "a.json", "out/a.json"},          {"out/", "a.json", "out/a.json"},
      {"imgs", "/abs/a.png", "imgs/abs/a.png"}, {"/home/u", "imgs/a.png", "/home/u/imgs/a.png"},
      {"/", "a", "/a"},                          {"", "a.png", "a.png"},
      {"results/run1", "page.final.json", "results/run1/page.final.json"},
  };
  for (const auto& c : joins) EXPECT_EQ(host::appendingPathComponent(c.base, c.component), c.joined) << c.base;

  // Only the last dot of the last component starts an extension, so "dir.x/page" has none and
  // "a.b.c.jpg" loses only ".jpg". A dot that begins or ends the name doesn't count, and a
  // trailing slash is dropped before the name is taken.
  struct Parts {
    std::string path, last, extension, withoutExtension;
  } parts[] = {
      {"scans/photo.JPG", "photo.JPG", "JPG", "scans/photo"},
      {"/tmp/page.final.png", "page.final.png", "png", "/tmp/page.final"},
      {"scan", "scan", "", "scan"},
      {"dir.x/page", "page", "", "dir.x/page"},
      {"a.b.c.jpg", "a.b.c.jpg", "jpg", "a.b.c"},
      {".profile", ".profile", "", ".profile"},
      {"photo.", "photo.", "", "photo."},
      {"photo.png.bak", "photo.png.bak", "bak", "photo.png"},
      {"a/b/", "b", "", "a/b"},
      {"", "", "", ""},
  };
  for (const auto& p : parts) {
    EXPECT_EQ(host::lastPathComponent(p.path), p.last) << p.path;
    EXPECT_EQ(host::pathExtension(p.path), p.extension) << p.path;
    EXPECT_EQ(host::deletingPathExtension(p.path), p.withoutExtension) << p.path;
  }
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = (dir / "a.json").string();
  host::writeFileAtomically(target, "first version, longer");
  // The second text is shorter on purpose: writing it over the first without truncation would
  // leave the tail of the old text behind.
  host::writeFileAtomically(target, "second");
  EXPECT_EQ(testing::readBytes(target), "second");
  EXPECT_EQ(testing::listFiles(dir.path()), std::vector<std::string>{"a.json"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The umask can only be read by setting it, hence the second call that restores it. With a umask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

// A rerun kept a private result private no longer: it came back 0644.
TEST(Files, AReplacedFileKeepsItsPermissionsAndNoneGetsMoreThanAllowed) {
  TempDir dir;
  const mode_t umask = [] { mode_t m = ::umask(0); ::umask(m); return m; }();
  // lstat looks at the name itself, so a link still in place would show its own mode and not that
  // of the file behind it.
  auto permissions = [](const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 0777;
  };
  testing::writeBytes(dir / "other", "x");
  fs::create_symlink(dir / "other", dir / "link");
  ::chmod((dir / "other").c_str(), 0600);
  // An existing file ends with its old mode cut down by the limit, as in 0664 & 0640 = 0640. A new
  // file starts from 0666, cut by both the limit and the umask.
  const struct {
    const char* name;
    int before;  // -1: no file; -2: a link to a 0600 file
    unsigned most;
    unsigned after;
  } cases[] = {
      {"private.json", 0600, 0777, 0600},
      {"shared.json", 0644, 0777, 0644},
      {"shared-limited.json", 0664, 0640, 0640},
      {"new.json", -1, 0777, 0666 & ~umask},
      {"new-limited.png", -1, 0600, 0600 & ~umask},
      {"link", -2, 0777, 0666 & ~umask},  // the link is replaced, not its file
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    // The link of the -2 case was made above; writing "old" through it here would change the file
    // it points to.
    if (c.before >= 0) {
      testing::writeBytes(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    host::writeFileAtomically(file.string(), "new", c.most);
    EXPECT_EQ(permissions(file), c.after) << c.name;
    EXPECT_EQ(testing::readBytes(file), "new") << c.name;
  }
  EXPECT_EQ(permissions(dir / "other"), 0600u);
  EXPECT_EQ(testing::readBytes(dir / "other"), "x");
  EXPECT_EQ(host::permissionsOf((dir / "other").string()), 0600u);
}

TEST(Files, FailedWritesNameThePathAndKeepTheOldFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "taken/inner");
  try {
    host::writeFileAtomically((dir / "taken").string(), "x");
    FAIL() << "writing over a directory succeeded";
  } catch (const host::SystemError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot write '" + (dir / "taken").string() + "': Is a directory");
  }
  EXPECT_THROW(host::writeFileAtomically((dir / "missing/a.json").string(), "x"), host::SystemError);
  // The directories "taken" and "taken/inner" still exist, so the empty list shows that listFiles
  // leaves directories out and that neither failed write left a file behind.
  EXPECT_EQ(testing::listFiles(dir.path()), std::vector<std::string>{});
}

TEST(Files, EnumerationListsEverythingAndDoesNotFollowDirectoryLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub/.hidden");
  testing::writeBytes(dir / "a.png", "");
  testing::writeBytes(dir / "sub/.hidden/b.jpg", "");
  // The link leads back to the top directory, so a walk that followed it would list the same tree
  // again beneath "sub/loop".
  std::filesystem::create_directory_symlink(dir.path(), dir / "sub/loop");
  auto entries = host::enumerateDirectory(dir.path().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a.png", "sub", "sub/.hidden", "sub/.hidden/b.jpg", "sub/loop"}));
}

TEST(Files, UnreadableDirectoriesAndNonRegularFilesFailAtOnceNamingThePath) {
  TempDir dir;
  testing::writeBytes(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string base = dir.path().string();
  // Without a check of the file type, a blocking open of the fifo would wait for a writer and a
  // read of /dev/zero would never reach an end.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { host::enumerateDirectory(base + "/nothing"); },
       "Cannot read the directory '" + base + "/nothing': No such file or directory"},
      {[&] { host::enumerateDirectory(base + "/file"); }, "Cannot read the directory '" + base + "/file': Not a directory"},
      {[&] { host::readFile(base + "/fifo"); }, "Cannot read '" + base + "/fifo': it is not a regular file"},
      {[&] { host::readFile("/dev/zero"); }, "Cannot read '/dev/zero': it is not a regular file"},
      {[&] { host::readFile(base); }, "Cannot read '" + base + "': it is a directory"},
      {[&] { host::readFile(base + "/file", 0); }, "Cannot read '" + base + "/file': larger than 0 bytes"},
      {[&] { host::writeFileAtomically(base + "/new\nline\x1b[31m/a.json", "x"); },
       "Cannot write '" + base + "/new\\nline\\u{1B}[31m/a.json': No such file or directory"},
  };
  for (const auto& [attempt, report] : cases) {
    try {
      attempt();
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "no failure; expected " << report;
    } catch (const host::SystemError& error) {
      EXPECT_EQ(std::string(error.what()), report);
    }
  }
}

TEST(Json, NumbersAreShortestRoundTripAndStringsStayReadable) {
  // The float must be formatted as a float: widened to double, 0.9f would need many more digits to
  // round-trip.
  EXPECT_EQ(host::jsonNumber(0.9f), "0.9");
  EXPECT_EQ(host::jsonNumber(0.99812144f), "0.99812144");
  EXPECT_EQ(host::jsonNumber(3.0 / 1024), "0.0029296875");
  EXPECT_EQ(host::jsonNumber(0.1), "0.1");
  EXPECT_EQ(host::jsonNumber(1.0), "1");
  EXPECT_EQ(host::jsonNumber(0.0), "0");
  EXPECT_EQ(host::jsonString("繁體 \"q\" \\ \n\t\x01"), "\"繁體 \\\"q\\\" \\\\ \\n\\t\\u0001\"");
  EXPECT_EQ(host::jsonString("bad\xff.png"), "\"bad\xEF\xBF\xBD.png\"");
}

TEST(StringOrder, ScalarValuesAfterNfcWithoutFoldingOrNumbers) {
  // Both spell é, one as U+00E9 and one as e followed by U+0301. By raw bytes the second would
  // sort before "f.png"; after NFC both sort behind every ASCII name.
  const std::string composed = "\xC3\xA9.png", decomposed = "e\xCC\x81.png";
  std::vector<std::string> paths = {decomposed, "sub2/a.png", "img2.png", "a/b.png", "f.png", "Z.png", "a0.png",
                                    "sub/z.png",  "a.png",      "B.png",    composed,  "img10.png", "a-b.png"};
  sortIntoStringOrder(paths);
  // The characters after "a" decide the middle: '-', '.', '/' and '0' are 2D, 2E, 2F and 30.
  // "img10" precedes "img2" because '1' is below '2'.
  EXPECT_EQ(paths, (std::vector<std::string>{"B.png", "Z.png", "a-b.png", "a.png", "a/b.png", "a0.png", "f.png",
                                             "img10.png", "img2.png", "sub/z.png", "sub2/a.png", decomposed, composed}));
  // Canonically equal names keep their enumeration order.
  std::vector<std::string> twins = {composed, decomposed};
  sortIntoStringOrder(twins);
  EXPECT_EQ(twins, (std::vector<std::string>{composed, decomposed}));
  // A name that is not UTF-8 sorts by its bytes.
  std::vector<std::string> raw = {"\xff.png", "z.png", "\xC3\xA9.png"};
  sortIntoStringOrder(raw);
  EXPECT_EQ(raw, (std::vector<std::string>{"z.png", "\xC3\xA9.png", "\xff.png"}));
}

}  // namespace
}  // namespace lexiren
