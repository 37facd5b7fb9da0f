// Batch mode through the real binary: the list, its order, the files, the
// merged text and what a failure leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>

#include <sched.h>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "support.h"

namespace lexiren {
namespace {

using testing::RunResult;
using testing::TempDir;
namespace fs = std::filesystem;

class Batch : public testing::InstalledTest {
 protected:
  // The installed sharding script, beside the binary.
  static std::string shardScript() { return (installation().binary().parent_path() / "lexiren-shard").string(); }
  static void SetUpTestSuite() {
    InstalledTest::SetUpTestSuite();
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"spring.png", "春夏秋冬"}, {"north.png", "东南西北"}, {"sky.png", "天地玄黄"}}) {
      testing::renderText(fixtures() / name, {.lines = {text}, .pointSize = 36, .width = 240, .lineHeight = 60});
    }
  }
  // Places a copy of one of the rendered images in the work tree.
  void place(const std::string& image, const std::string& target) {
    fs::create_directories((work_ / target).parent_path());
    fs::copy_file(fixtures() / image, work_ / target);
  }
};

TEST_F(Batch, TakesImagesInStringOrder) {
  const std::string composed = "\xC3\xA9.png", decomposed = "e\xCC\x81.png";
  const std::vector<std::string> ordered = {"B.png",     "Z.png",     "a-b.png",  "a.png",     "a/b.png",
                                            "a0.png",    "f.png",     "img10.png", "img2.png", "sub/z.png",
                                            "sub2/a.png"};
  for (const auto& name : ordered) place("sky.png", "imgs/" + name);
  place("sky.png", "imgs/" + composed);
  RunResult result = run({"--img-dir", "imgs", "--debug"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected;
  for (const auto& name : ordered) expected += "Debug image saved to: imgs/" + name.substr(0, name.size() - 4) + "_boxes.png\n";
  expected += "Debug image saved to: imgs/\xC3\xA9_boxes.png\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");

  // A second run takes the first run's overlays as images; a decomposed é
  // sorts with the composed one.
  place("sky.png", "imgs/" + decomposed);
  fs::create_directory(work_ / "out");  // batch mode does not create it
  RunResult again = run({"--img-dir", "imgs", "--output-dir", "out"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(work_ / "out/B_boxes.png.json"));
  EXPECT_TRUE(fs::exists(work_ / ("out/" + decomposed + ".json")));
  EXPECT_EQ(again.out, "");
}

TEST_F(Batch, DebugBatchRunsAgainOverItsOwnOverlays) {
  place("spring.png", "pics/a.png");
  place("sky.png", "pics/b.jpg");
  RunResult first = run({"--img-dir", "pics", "--debug"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string overlay = testing::readBytes(work_ / "pics/a_boxes.png");
  // The overlays are marked as lexiren's, so the second run replaces them
  // (and reads them too, as before: a_boxes.png gives a_boxes_boxes.png).
  RunResult second = run({"--img-dir", "pics", "--debug"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            "Debug image saved to: pics/a_boxes.png\n"
            "Debug image saved to: pics/a_boxes_boxes.png\n"
            "Debug image saved to: pics/b_boxes.png\n"
            "Debug image saved to: pics/b_boxes_boxes.png\n");
  EXPECT_EQ(testing::readBytes(work_ / "pics/a_boxes.png"), overlay);
  // A copy keeps the mark; an image of the user's own at that name is kept.
  fs::copy_file(work_ / "pics/a_boxes.png", work_ / "copy.png");
  for (const auto& entry : fs::directory_iterator(work_ / "pics")) fs::remove(entry.path());
  place("spring.png", "pics/a.jpg");
  fs::copy_file(work_ / "copy.png", work_ / "pics/a_boxes.png");
  EXPECT_EQ(run({"--img-dir", "pics", "--debug"}).status, 0);
  place("north.png", "mine/a.jpg");
  place("sky.png", "mine/a_boxes.png");
  RunResult refused = run({"--img-dir", "mine", "--debug"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: The debug overlay of 'mine/a.jpg' would overwrite the input image 'mine/a_boxes.png'; rename one "
            "of them or run without --debug\n");
}

TEST_F(Batch, ShowsItsProgressOnATerminalOnly) {
  place("sky.png", "imgs/a.png");
  place("north.png", "imgs/a-folder-with-a-rather-long-name/and-another-one/x.png");
  place("spring.png", "imgs/b.png");
  place("sky.png", "imgs/扫描件/二〇二六年十二月的发票与收据/第三季度/IMG_0001.png");
  // Standard error on a terminal, as a person runs it: 40 columns, and 60
  // (wide characters take two: lines sized in characters wrapped there).
  for (const int columns : {40, 60}) {
    RunResult shown = testing::runInTerminal(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", installation().binary().string(), "--code", "123456",
         "--img-dir", "imgs"},
        work_.path(), columns);
    ASSERT_EQ(shown.status, 0) << shown.out;
    std::vector<std::string> lines;  // as drawn, each cleared before the image's results
    for (std::size_t at = shown.out.find('\r'); at != std::string::npos; at = shown.out.find('\r', at + 1)) {
      const std::string line = shown.out.substr(at + 1, shown.out.find('\x1b', at) - at - 1);
      if (!line.empty()) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << shown.out;
    for (const std::string& line : lines) EXPECT_LT(host::displayColumns(line), std::size_t(columns)) << line;
    // The path keeps its end when the line would be too long for the terminal.
    if (columns == 40) {
      EXPECT_EQ(lines[0], "0/4 images: ...me/and-another-one/x.png");
    }
    // The rate and the time left, once a few images are read.
    EXPECT_EQ(lines[2].find("images/s"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" images/s, "), std::string::npos) << lines[3];
    if (columns == 60) {
      EXPECT_TRUE(lines[3].ends_with("/IMG_0001.png")) << lines[3];
    }
    EXPECT_TRUE(shown.out.ends_with("\r\x1b[K")) << shown.out;
  }
  // In a pipe, as programs run it, nothing but the results.
  RunResult piped = run({"--img-dir", "imgs", "--merge"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

// An overlay is a copy of its image: a private image behind a link gave an
// overlay anyone could read, and a rerun made a private result public.
TEST_F(Batch, FilesWrittenAreNoMoreReadableThanWhatTheyCopyOrReplace) {
  place("sky.png", "private/secret.png");
  place("north.png", "imgs/open.png");
  fs::permissions(work_ / "private/secret.png", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("../private/secret.png", work_ / "imgs/secret.png");
  fs::create_directory(work_ / "out");
  testing::writeBytes(work_ / "out/open.png.json", "old");
  fs::permissions(work_ / "out/open.png.json", fs::perms::owner_read | fs::perms::owner_write);
  RunResult result = run({"--img-dir", "imgs", "--output-dir", "out", "--debug"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto permissions = [&](const std::string& file) { return fs::status(work_ / file).permissions() & fs::perms::all; };
  const auto privately = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(permissions("imgs/secret_boxes.png"), privately);
  EXPECT_EQ(permissions("imgs/open_boxes.png"), permissions("imgs/open.png"));
  EXPECT_EQ(permissions("out/open.png.json"), privately);
  EXPECT_NE(testing::readBytes(work_ / "out/open.png.json"), "old");
}

TEST_F(Batch, NamesResultFilesWithTheExtensionAndMergesTexts) {
  place("spring.png", "imgs/trip/day1/IMG_0001.JPEG");
  place("north.png", "imgs/photo.PNG");
  place("sky.png", "imgs/.hidden.webp");
  place("sky.png", "imgs/a/x.png");
  place("north.png", "imgs/b/x.png");
  for (const char* skipped : {"imgs/photo.tif", "imgs/README", "imgs/photo.png.bak", "imgs/photo."}) place("sky.png", skipped);
  place("spring.png", "imgs/bad\xff.Jpeg");
  fs::create_directory(work_ / "out");
  RunResult result = run({"--img-dir", "imgs/", "--output-dir", "out", "--merge"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::listFiles(work_ / "out"),
            (std::vector<std::string>{".hidden.webp.json", "IMG_0001.JPEG.json", "bad\xff.Jpeg.json", "merged_output.txt",
                                      "photo.PNG.json", "x.png.json"}));
  // Order: .hidden.webp, a/x.png, b/x.png, bad\xff.Jpeg (bytes), photo.PNG, trip/day1/IMG_0001.JPEG
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"),
            "天地玄黄\n\n天地玄黄\n\n东南西北\n\n春夏秋冬\n\n东南西北\n\n春夏秋冬\n\n");
  auto later = nlohmann::json::parse(testing::readBytes(work_ / "out/x.png.json"));
  EXPECT_EQ(later["info"]["filepath"], (work_ / "imgs/b/x.png").string());
  auto bad = nlohmann::json::parse(testing::readBytes(work_ / "out/bad\xff.Jpeg.json"));
  EXPECT_EQ(bad["info"]["filename"], "bad\xEF\xBF\xBD.Jpeg");
}

// A large tree spread over several processes (GNU parallel, here with this
// machine as its one "remote" host) gives what one run gives: the same
// documents, and the shards' merged texts joined in the same order; and the
// code is on no command line while it runs.
TEST_F(Batch, ShardsThroughGnuParallelGiveWhatOneRunGives) {
  place("spring.png", "imgs/a/x.png");
  place("north.png", "imgs/a-b/y.png");  // "a-b/" sorts before "a/"
  place("sky.png", "imgs/c d/z.png");
  fs::create_directory(work_ / "single");
  RunResult single = run({"--img-dir", "imgs", "--output-dir", "single", "--merge"});
  ASSERT_EQ(single.status, 0) << single.err;
  testing::writeBytes(work_ / "code", "123456\n");
  fs::permissions(work_ / "code", fs::perms::owner_read | fs::perms::owner_write);
  // Every program the shards start, with its arguments, as the kernel saw
  // each exec: traced, no process is too short to be seen, however busy
  // the machine.
  RunResult sharded = testing::runProgram({"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o",
                                           (work_ / "execs").string(), shardScript(), "--code-file", "code", "imgs",
                                           "shards", "-j", "2", "-S", ":"},
                                          work_.path(),
                                          {{"PATH", "/usr/bin:/bin"}, {"ASAN_OPTIONS", "detect_leaks=0"}});  // no leak check under ptrace
  ASSERT_EQ(sharded.status, 0) << sharded.err;
  EXPECT_EQ(sharded.err, "");
  EXPECT_EQ(testing::readBytes(work_ / "shards/merged_output.txt"), testing::readBytes(work_ / "single/merged_output.txt"));
  EXPECT_EQ(testing::readBytes(work_ / "single/merged_output.txt"), "东南西北\n\n春夏秋冬\n\n天地玄黄\n\n");
  for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"a", "x.png.json"}, {"a-b", "y.png.json"}, {"c d", "z.png.json"}}) {
    EXPECT_EQ(testing::readBytes(work_ / "shards" / folder / name), testing::readBytes(work_ / "single" / name)) << name;
  }
  // The code shows only in lexiren's own arguments, in the moment before it
  // blots them out; never in the script's, parallel's or a shell's.
  std::istringstream execs(testing::readBytes(work_ / "execs"));
  int shards = 0, execsSeen = 0;
  for (std::string line; std::getline(execs, line);) {
    if (line.find(" execve(") == std::string::npos) continue;
    ++execsSeen;
    // (an exec that failed, as a shell tries each folder of PATH, says "= -1")
    // (each shard is the command's exec, then the program's it becomes)
    if (line.find("= -1 ") == std::string::npos && line.find("\"--img-dir\", \"imgs/") != std::string::npos &&
        line.find("/bin/lexiren\", [") != std::string::npos) {
      ++shards;
    }
    if (line.find("123456") == std::string::npos) continue;
    EXPECT_NE(line.find("[\"lexiren\", \"--code\", \"123456\", \"--img-dir\", "), std::string::npos) << line;
  }
  EXPECT_GT(execsSeen, 3);
  EXPECT_EQ(shards, 3) << "one lexiren a folder";
}

// Shards on this machine all ran on every core, each lexiren with a thread
// per core: with as many shards as cores, several threads a core. Now each
// job slot has its own share of the cores the script may use.
TEST_F(Batch, ShardsHereEachRunOnTheirOwnShareOfTheCores) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  if (cores.size() < 2) GTEST_SKIP() << "needs two cores";
  const std::string a = std::to_string(cores[0]), b = std::to_string(cores[1]);
  place("spring.png", "imgs/a/x.png");
  place("north.png", "imgs/b/y.png");
  place("sky.png", "imgs/c/z.png");
  testing::writeBytes(work_ / "code", "123456\n");
  fs::permissions(work_ / "code", fs::perms::owner_read | fs::perms::owner_write);

  // The cores each lexiren found it may run on, as it asked the kernel.
  auto coresSeen = [&](const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/strace", "-f",     "-qq",        "-e",  "trace=execve,sched_getaffinity",
                                      "-o",             "trace",  "taskset",    "-c",  a + "," + b,
                                      shardScript(),    "--code-file", "code", "imgs", "out"};
    argv.insert(argv.end(), options.begin(), options.end());
    fs::remove_all(work_ / "out");
    // (OMP_THREAD_LIMIT, as a bench sets it for other engines, must not count the cores)
    RunResult sharded = testing::runProgram(
        argv, work_.path(), {{"PATH", "/usr/bin:/bin"}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"OMP_THREAD_LIMIT", "1"}});
    EXPECT_EQ(sharded.status, 0) << sharded.err;
    EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "春夏秋冬\n\n东南西北\n\n天地玄黄\n\n");
    std::set<std::string> programs;  // the threads that became a shard's lexiren (not the code's check)
    std::multiset<std::string> seen;
    std::set<std::string> interrupted;  // threads whose call to sched_getaffinity(0, ...) is unfinished
    std::istringstream trace(testing::readBytes(work_ / "trace"));
    for (std::string line; std::getline(trace, line);) {
      const std::string tid = line.substr(0, line.find(' '));
      if (line.find(" execve(") != std::string::npos && line.find("/lexiren\", [") != std::string::npos &&
          line.find("\"--img-dir\", \"imgs/") != std::string::npos && line.find("= -1 ") == std::string::npos) {
        programs.insert(tid);
      } else if (programs.count(tid)) {
        // A call another thread interrupts comes in two lines, its mask on the second.
        std::size_t open = std::string::npos;
        const bool asked = line.find(" sched_getaffinity(0, ") != std::string::npos;
        if (asked && line.find("<unfinished") != std::string::npos)
          interrupted.insert(tid);
        else if (asked)
          open = line.find(", [") + 3;
        else if (const auto resumed = line.find("<... sched_getaffinity resumed>");
                 resumed != std::string::npos && interrupted.erase(tid))
          open = line.find('[', resumed) + 1;
        if (open != std::string::npos) seen.insert(line.substr(open, line.find(']', open) - open));
      }
    }
    return std::set<std::string>(seen.begin(), seen.end());
  };
  EXPECT_EQ(coresSeen({}), (std::set<std::string>{a, b})) << "a core a shard, two at a time";
  EXPECT_EQ(coresSeen({"-j", "1"}), (std::set<std::string>{a + " " + b})) << "one shard at a time, on both";
  EXPECT_EQ(coresSeen({"-j", "3"}), (std::set<std::string>{a, b})) << "more shards than cores, in turn";
  EXPECT_EQ(coresSeen({"-j", "50%"}), (std::set<std::string>{a + " " + b})) << "left to GNU parallel";
}

// A second run into the same output joined the folders left by the first,
// and the merged text was written through a link planted in the output.
TEST_F(Batch, ShardsJoinOnlyThisRunsFoldersAndWriteThroughNoLink) {
  place("spring.png", "imgs/a/x.png");
  place("north.png", "imgs/b/y.png");
  place("sky.png", "later/a/x.png");
  testing::writeBytes(work_ / "code", "123456\n");
  fs::permissions(work_ / "code", fs::perms::owner_read | fs::perms::owner_write);
  testing::writeBytes(work_ / "victim", "keep me");
  auto shard = [&](const std::string& images) {
    return testing::runProgram({shardScript(), "--code-file", "code", images, "out"}, work_.path(),
                               {{"PATH", "/usr/bin:/bin"}});
  };
  ASSERT_EQ(shard("imgs").status, 0);
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "春夏秋冬\n\n东南西北\n\n");
  fs::remove(work_ / "out/merged_output.txt");
  fs::create_symlink("../victim", work_ / "out/merged_output.txt");
  fs::create_symlink("../victim", work_ / "out/.merged_output.txt.partial");
  RunResult later = shard("later");
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "天地玄黄\n\n");  // not b's, left from before
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_ / "out/merged_output.txt")));
  EXPECT_EQ(testing::readBytes(work_ / "victim"), "keep me");
}

// SIGTERM waited for every shard to end, and then wrote no merged text.
// Now it stops the shards at once, removes the code it was given, and ends
// the script as SIGTERM does. SIGKILL, which no script can trap, left GNU
// parallel and its shards running and the code in TMPDIR; now the script's
// watchdog stops them and removes it.
TEST_F(Batch, ShardsStopAtOnceOnSigtermOrSigkill) {
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) lines.insert(lines.end(), testing::kPageLines.begin(), testing::kPageLines.end());
  for (const char* folder : {"a", "b", "c"}) {
    for (int page = 0; page < 4; ++page) {
      fs::create_directories(work_ / "imgs" / folder);
      testing::renderText(work_ / "imgs" / folder / (std::to_string(page) + ".png"),
                          {.lines = lines, .pointSize = 24, .width = 900});
    }
  }
  for (const auto& [signal, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGKILL, "KILL"}}) {
    fs::remove_all(work_ / "out");
    fs::remove_all(work_ / "tmp");
    fs::create_directory(work_ / "tmp");
    // The code from standard input, kept by the script in its own folder
    // under TMPDIR until it ends; stopped once the first shard has begun.
    // Then, for up to 10 s, what of the run is left: any process in this
    // folder but the shell that looks, and the files in TMPDIR.
    const std::string script =
        "echo 123456 | \"$@\" & run=$!\n"
        "for i in $(seq 400); do [ -d out/a ] && break; sleep 0.05; done\n"
        "sleep 0.5; kill -" + std::string(name) + " $run; wait $run; echo $? > status\n"
        "for i in $(seq 100); do sleep 0.1; for d in /proc/[0-9]*; do case $(readlink $d/cwd) in \"$PWD\") "
        "tr '\\0\\n' '  ' < $d/cmdline; echo;; esac; done 2>/dev/null | grep -v 'for d in /proc' > left; "
        "[ -s left ] || [ -n \"$(ls tmp)\" ] || break; done";
    const auto start = std::chrono::steady_clock::now();
    RunResult result = testing::runProgram({"/bin/sh", "-c", script, "sh", shardScript(), "imgs", "out", "-j", "2"},
                                           work_.path(),
                                           {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", (work_ / "tmp").string()}});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::stoi(testing::readBytes(work_ / "status")), 128 + signal) << name;
    EXPECT_EQ(testing::listFiles(work_ / "tmp"), std::vector<std::string>{}) << name;
    EXPECT_FALSE(fs::exists(work_ / "out/merged_output.txt")) << name;
    EXPECT_EQ(testing::readBytes(work_ / "left"), "") << name;
    EXPECT_LT(seconds, 20) << name << ": the shards ran on";
  }
}

TEST_F(Batch, ShardScriptRefusesBeforeWriting) {
  place("spring.png", "imgs/a/x.png");
  testing::writeBytes(work_ / "code", "654321\n");
  fs::permissions(work_ / "code", fs::perms::owner_read | fs::perms::owner_write);
  auto shard = [&](std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", "printf %s \"$0\" | \"$@\"", input, shardScript()});
    return testing::runProgram(arguments, work_.path(), {{"PATH", "/usr/bin:/bin"}});
  };
  const std::string usage =
      "lexiren-shard: usage: lexiren-shard [--code-file FILE] IMAGE_DIR OUTPUT_DIR [GNU parallel options...]\n";
  const struct {
    std::vector<std::string> arguments;
    std::string input, err;
    int status;
  } cases[] = {
      {{}, "", usage, 64},
      {{"--code-file", "code", "missing", "out"}, "", "lexiren-shard: cannot read the image directory 'missing'\n", 1},
      {{"--code-file", "code", "imgs", "out"}, "",
       "lexiren-shard: Error: Invalid security code\n", 64},
      {{"imgs", "out"}, "000000\n", "lexiren-shard: Error: Invalid security code\n", 64},
  };
  for (const auto& c : cases) {
    RunResult result = shard(c.arguments, c.input);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_FALSE(fs::exists(work_ / "out")) << c.err;
  }
  place("sky.png", "imgs/loose.png");
  RunResult loose = shard({"--code-file", "code", "imgs", "out"});
  EXPECT_EQ(loose.err, "lexiren-shard: 'imgs/loose.png' is outside any folder of 'imgs'; move the images there into a folder\n");
  EXPECT_EQ(loose.status, 1);
  fs::permissions(work_ / "code", fs::perms::group_read, fs::perm_options::add);
  fs::remove(work_ / "imgs/loose.png");
  RunResult open = shard({"--code-file", "code", "imgs", "out"});
  EXPECT_EQ(open.err, "lexiren-shard: the access code file 'code' is open to other users (mode 640); chmod 600 it\n");
  EXPECT_FALSE(fs::exists(work_ / "out"));
}

TEST_F(Batch, EmptyMissingAndUnwrittenOutputs) {
  fs::create_directories(work_ / "empty");
  fs::create_directories(work_ / "out");
  EXPECT_EQ(run({"--img-dir", "empty", "--output-dir", "out", "--merge"}).status, 0);
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "");
  // A missing image directory is a failure (see the hardening tests).

  // --merge without an output directory, and --output (single-image only): nothing written.
  place("sky.png", "imgs/a.png");
  RunResult unwritten = run({"--img-dir", "imgs", "--merge", "--output", "single"});
  EXPECT_EQ(unwritten.status, 0);
  EXPECT_EQ(unwritten.out + unwritten.err, "");
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"imgs/a.png", "out/merged_output.txt"}));

  // An output directory that does not exist is not created: the first write fails.
  RunResult noOutput = run({"--img-dir", "imgs", "--output-dir", "nope"});
  EXPECT_EQ(noOutput.err, "Error: Cannot write 'nope/a.png.json': No such file or directory\n");
  EXPECT_EQ(noOutput.status, 1);
}

TEST_F(Batch, FirstFailureEndsTheBatchAndKeepsWhatWasWritten) {
  place("sky.png", "imgs/a.png");
  fs::create_directories(work_ / "imgs/m.png");  // passes the extension test, is no image
  place("north.png", "imgs/z.png");
  fs::create_directories(work_ / "out");
  testing::writeBytes(work_ / "out/merged_output.txt", "earlier run\n");
  RunResult result = run({"--img-dir", "imgs", "--output-dir", "out", "--merge", "--debug"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: imageLoadFailed(path: \"imgs/m.png\")\n");
  EXPECT_EQ(result.out, "Debug image saved to: imgs/a_boxes.png\n");
  EXPECT_EQ(testing::listFiles(work_ / "out"), (std::vector<std::string>{"a.png.json", "merged_output.txt"}));
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "earlier run\n");
  EXPECT_FALSE(fs::exists(work_ / "imgs/z_boxes.png"));
}

TEST_F(Batch, OutputInsideTheImageTreeIsNeverTaken) {
  place("sky.png", "imgs/a.png");
  fs::create_directories(work_ / "imgs/out");
  ASSERT_EQ(run({"--img-dir", "imgs", "--output-dir", "imgs/out", "--merge"}).status, 0);
  ASSERT_EQ(run({"--img-dir", "imgs", "--output-dir", "imgs/out", "--merge"}).status, 0);
  EXPECT_EQ(testing::listFiles(work_ / "imgs"),
            (std::vector<std::string>{"a.png", "out/a.png.json", "out/merged_output.txt"}));
  EXPECT_EQ(testing::readBytes(work_ / "imgs/out/merged_output.txt"), "天地玄黄\n\n");
}

}  // namespace
}  // namespace lexiren
