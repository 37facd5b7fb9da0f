// Hostile files, paths, limits and environments through the real binary:
// nothing is written through a planted link, nothing hangs or exhausts
// memory, nothing is lost silently, and the access code stays private.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support.h"

extern char** environ;

namespace lexiren {
namespace {

using testing::RunResult;
namespace fs = std::filesystem;

std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + body + bigEndian32(static_cast<std::uint32_t>(crc));
}

// A valid PNG of width x height white 1-bit pixels: a few hundred kilobytes
// that claim as many pixels as asked.
std::string pngBomb(std::uint32_t width, std::uint32_t height) {
  const std::string header = bigEndian32(width) + bigEndian32(height) + std::string{1, 0, 0, 0, 0};  // 1-bit grey
  std::string row(1 + (width + 7) / 8, '\xFF');
  row[0] = 0;  // no filter
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string compressed;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::uint32_t y = 0; y < height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
         pngChunk("IEND", "");
}

// In the sanitizer build, allocations over 1 GB fail rather than take the
// machine's memory, should a limit be broken (ulimit -v cannot work there).
const std::map<std::string, std::string> kMemoryCap = {
    {"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0"}};

class Hardening : public testing::InstalledTest {
 protected:
  static void SetUpTestSuite() {
    InstalledTest::SetUpTestSuite();
    testing::renderText(fixtures() / "line.png", {.lines = {"春夏秋冬"}, .pointSize = 36, .width = 240, .lineHeight = 60});
  }
  void place(const std::string& target) {
    fs::create_directories((work_ / target).parent_path());
    fs::copy_file(fixtures() / "line.png", work_ / target);
  }
  // Runs the installed binary with the right code under a shell prelude
  // (limits, traps), which ends by running the binary.
  RunResult runUnder(const std::string& prelude, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {}) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", prelude + "; exec \"$@\"", "sh",
                                     installation().binary().string(), "--code", "123456"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runProgram(argv, work_.path(), environment);
  }
};

// ---- the debug overlay

TEST_F(Hardening, OverlayReplacesAPlantedLinkOrFifoInsteadOfWritingThroughIt) {
  place("page.png");
  testing::writeBytes(work_ / "victim.txt", "keep me");
  fs::create_symlink("victim.txt", work_ / "page_boxes.png");
  for (int round = 0; round < 2; ++round) {
    RunResult result = run({"--img", "page.png", "--debug"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_ / "page_boxes.png")));
    EXPECT_FALSE(cv::imread((work_ / "page_boxes.png").string()).empty());
    if (round == 1) break;
    // The second round finds a FIFO there, which a plain open would block on.
    fs::remove(work_ / "page_boxes.png");
    ASSERT_EQ(::mkfifo((work_ / "page_boxes.png").c_str(), 0600), 0);
  }
  EXPECT_EQ(testing::readBytes(work_ / "victim.txt"), "keep me");
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"page.png", "page_boxes.png", "victim.txt"}));
}

TEST_F(Hardening, ClosedPipesAndFileSizeLimitsAreReportedFailures) {
  place("page.png");
  // Standard output a pipe whose reader has gone: a report, not a silent SIGPIPE.
  RunResult piped = testing::runProgram({"/bin/bash", "-c", "\"$@\" | true; exit ${PIPESTATUS[0]}", "bash",
                                         installation().binary().string(), "--code", "123456", "--img", "page.png"},
                                        work_.path());
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Error: Cannot write to standard output\n");
  // A file size limit, with SIGXFSZ as the caller left it: a report, and no
  // partial temporary.
  RunResult limited = runUnder("ulimit -f 1", {"--img", "page.png", "--output", "out"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "Error: Cannot write 'out/page.json': File too large\n");
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"page.png"}));
}

TEST_F(Hardening, FailedOverlayWriteKeepsTheOldOverlayAndLeavesNoTemporaryFile) {
  place("page.png");
  ASSERT_EQ(run({"--img", "page.png", "--debug"}).status, 0);
  const std::string old = testing::readBytes(work_ / "page_boxes.png");
  // A file size limit makes the write fail like a full disk.
  RunResult result = runUnder("trap '' XFSZ; ulimit -f 1", {"--img", "page.png", "--debug"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Cannot write 'page_boxes.png': File too large\n");
  EXPECT_EQ(testing::readBytes(work_ / "page_boxes.png"), old);
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"page.png", "page_boxes.png"}));
}

// A signal that ends the run while a result is being written: its write
// is flushed there for two seconds, so the signal comes while the temporary
// exists. It left the temporary behind; now the write ends first, the
// process ends as the signal ends it, and no later image is written.
// (SIGINT takes the same way; a shell's background job ignores it.)
TEST_F(Hardening, EndingSignalsLeaveNoTemporaryAndNoLaterResult) {
  place("imgs/a.png");
  place("imgs/b.png");
  for (const char* signal : {"TERM", "HUP"}) {
    fs::remove_all(work_ / "out");
    fs::create_directory(work_ / "out");
    const std::string script =
        std::string("rm -f trace\n") +
        "strace -f -qq -e trace=fsync -e inject=fsync:delay_enter=2000000 -o trace \"$@\" & tracer=$!\n"
        "for i in $(seq 400); do grep -q ' fsync(' trace 2>/dev/null && break; sleep 0.05; done\n"
        "ls -A out > during\n"
        "kill -" + signal + " $(grep ' fsync(' trace | head -n 1 | cut -d' ' -f1)\n"
        "wait $tracer; echo $? > status";
    RunResult result = testing::runProgram(
        {"/bin/sh", "-c", script, "sh", installation().binary().string(), "--code", "123456", "--img-dir", "imgs",
         "--output-dir", "out"},
        work_.path(), {{"PATH", "/usr/bin:/bin"}, {"ASAN_OPTIONS", "detect_leaks=0"}});  // no leak check under ptrace
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string during = testing::readBytes(work_ / "during");
    ASSERT_TRUE(during.starts_with(".lexiren-")) << signal << ": the write was not caught under way: " << during;
    const int status = std::stoi(testing::readBytes(work_ / "status"));
    EXPECT_EQ(status, 128 + (std::string(signal) == "TERM" ? SIGTERM : SIGHUP)) << signal;
    EXPECT_EQ(testing::listFiles(work_ / "out"), std::vector<std::string>{"a.png.json"}) << signal;
  }
}

// A folder of the tree, or the image directory itself, swapped for a link
// to elsewhere once the first overlay is written: the batch stops, and
// nothing is written where the link leads (every later overlay once went
// into the target of a swapped image directory).
TEST_F(Hardening, FolderSwappedForALinkMidRunGetsNoOverlayWrittenThroughIt) {
  // A page of many lines takes long enough to read for the swap to land
  // before its overlay is written.
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) lines.insert(lines.end(), testing::kPageLines.begin(), testing::kPageLines.end());
  const struct {
    const char *first, *slow, *swapped, *link, *firstOverlay, *err;
  } cases[] = {
      {"tree/a/x.png", "tree/sub/b.png", "tree/sub", "../elsewhere", "tree/a/x_boxes.png",
       "Error: Cannot open the folder 'tree/sub': it is no longer a folder but a link or a file\n"},
      {"tree/a.png", "tree/b.png", "tree", "elsewhere", "tree/a_boxes.png",
       "Error: Cannot open the folder 'tree': it is no longer the folder the batch began in\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(work_ / "tree");
    fs::remove_all(work_ / "elsewhere");
    fs::remove_all(work_ / (std::string(c.swapped) + ".listed"));
    place(c.first);
    place("elsewhere/b.png");
    fs::create_directories((work_ / c.slow).parent_path());
    testing::renderText(work_ / c.slow, {.lines = lines, .pointSize = 24, .width = 900});
    const std::string swap = std::string("\"$@\" & run=$!; while [ ! -e ") + c.firstOverlay +
                             " ] && kill -0 $run 2>/dev/null; do sleep 0.005; done; mv " + c.swapped + " " +
                             c.swapped + ".listed && ln -s " + c.link + " " + c.swapped + "; wait $run";
    RunResult result = testing::runProgram({"/bin/sh", "-c", swap, "sh", installation().binary().string(), "--code",
                                            "123456", "--img-dir", "tree", "--debug"},
                                           work_.path());
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.out, std::string("Debug image saved to: ") + c.firstOverlay + "\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(testing::listFiles(work_ / "elsewhere"), (std::vector<std::string>{"b.png"})) << c.swapped;
  }
}

TEST_F(Hardening, BatchWhoseOverlayWouldReplaceOneOfItsImagesStopsBeforeWriting) {
  for (const char* name : {"imgs/a.png", "imgs/a.jpg", "imgs/a_boxes.png"}) place(name);
  const std::string before = testing::readBytes(work_ / "imgs/a_boxes.png");
  fs::create_directory(work_ / "out");
  RunResult result = run({"--img-dir", "imgs", "--output-dir", "out", "--debug"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: The debug overlay of 'imgs/a.jpg' would overwrite the input image 'imgs/a_boxes.png'; "
            "rename one of them or run without --debug\n");
  EXPECT_EQ(testing::readBytes(work_ / "imgs/a_boxes.png"), before);
  EXPECT_EQ(testing::listFiles(work_ / "out"), std::vector<std::string>{});
}

// A user's own file where the overlay would go: a batch refused it, a
// single image replaced it. Now both refuse before reading or writing;
// lexiren's own overlay is still drawn again.
TEST_F(Hardening, SingleImageOverlayWouldReplaceAUsersImageStopsBeforeWriting) {
  place("a.png");
  place("a_boxes.png");
  const std::string before = testing::readBytes(work_ / "a_boxes.png");
  RunResult refused = run({"--img", "a.png", "--debug", "--output", "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: The debug overlay of 'a.png' would overwrite 'a_boxes.png', which lexiren did not draw; "
            "rename one of them or run without --debug\n");
  EXPECT_EQ(testing::readBytes(work_ / "a_boxes.png"), before);
  EXPECT_FALSE(fs::exists(work_ / "out"));
  fs::remove(work_ / "a_boxes.png");
  for (int round = 0; round < 2; ++round) {
    RunResult drawn = run({"--img", "a.png", "--debug"});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
  }
}

// ---- files that are not regular files, or are huge

TEST_F(Hardening, ImagesThatAreNoRegularFileOrOverTheLimitsFailAtOnce) {
  ASSERT_EQ(::mkfifo((work_ / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", work_ / "zero.png");
  testing::writeBytes(work_ / "bomb.png", pngBomb(32000, 32000));
  // Declaring 20000 x 20000 in a few hundred bytes: a progressive JPEG cut
  // short (it took 1.3 GB), and a GIF screen holding a 1 x 1 frame.
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(255)), jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  testing::writeBytes(work_ / "cut.jpg", testing::jpegDeclaring({jpeg.begin(), jpeg.end()}, 20000, 20000, 300));
  testing::writeBytes(work_ / "screen.gif",
                      std::string("GIF89a\x20\x4E\x20\x4E\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 35));
  {
    // Over the file size limit; sparse, so it costs no disk.
    std::FILE* file = std::fopen((work_ / "huge.png").c_str(), "w");
    ASSERT_TRUE(file);
    std::fclose(file);
    fs::resize_file(work_ / "huge.png", (std::uintmax_t{1} << 30) + 1);
    // At the limit, of zeros: no signature, so refused before it is read
    // (read whole, it would take more than the sanitizer build's cap).
    file = std::fopen((work_ / "sparse.png").c_str(), "w");
    ASSERT_TRUE(file);
    std::fclose(file);
    fs::resize_file(work_ / "sparse.png", std::uintmax_t{1} << 30);
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fifo.png", "Error: imageLoadFailed(path: \"fifo.png\")\n"},
      {"zero.png", "Error: imageLoadFailed(path: \"zero.png\")\n"},
      {"huge.png", "Error: imageLoadFailed(path: \"huge.png\")\n"},
      {"sparse.png", "Error: imageLoadFailed(path: \"sparse.png\")\n"},
      {"bomb.png", "Error: imageConversionFailed(path: \"bomb.png\")\n"},
      {"cut.jpg", "Error: imageConversionFailed(path: \"cut.jpg\")\n"},
      {"screen.gif", "Error: imageConversionFailed(path: \"screen.gif\")\n"},
  };
  for (const auto& [image, report] : cases) {
    RunResult result = runPlain({"--code", "123456", "--img", image}, kMemoryCap);
    EXPECT_EQ(result.status, 1) << image;
    EXPECT_EQ(result.out, "") << image;
    EXPECT_EQ(result.err, report) << image;
  }
  // Inside a batch, a FIFO ends the batch the same way instead of hanging it.
  fs::create_directory(work_ / "imgs");
  fs::rename(work_ / "fifo.png", work_ / "imgs/fifo.png");
  RunResult batch = run({"--img-dir", "imgs"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "Error: imageLoadFailed(path: \"imgs/fifo.png\")\n");
}

// Formats the codecs read only from a file (Sun raster, PFM) are read from
// the image itself: no copy of it appears in the shared temporary folder,
// neither for a picture that decodes nor for one refused from its header.
TEST_F(Hardening, NoDecoderCopiesAnImageIntoTheTemporaryFolder) {
  auto copies = [] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/tmp"))
      if (entry.path().filename().string().starts_with("__opencv_temp")) found.push_back(entry.path().string());
    return found;
  };
  const auto before = copies();
  std::string raster = bigEndian32(0x59a66a95);
  for (std::uint32_t field : {30000u, 30000u, 8u, 900000000u, 1u, 0u, 0u}) raster += bigEndian32(field);
  testing::writeBytes(work_ / "huge.ras", raster + std::string(4096, '\x7f'));
  std::string pfm = "Pf\n64 32\n-1.0\n";
  for (int i = 0; i < 64 * 32; ++i) {
    const float grey = (i % 64) < 32 ? 1.0f : 0.0f;
    pfm.append(reinterpret_cast<const char*>(&grey), sizeof grey);
  }
  testing::writeBytes(work_ / "grey.pfm", pfm);
  RunResult refused = run({"--img", "huge.ras"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: imageConversionFailed(path: \"huge.ras\")\n");
  RunResult read = run({"--img", "grey.pfm"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("\"width\": 64,"), std::string::npos) << read.out;
  EXPECT_EQ(copies(), before);
}

TEST_F(Hardening, RunningOutOfMemoryIsOneLineNamingTheImage) {
#if defined(__SANITIZE_ADDRESS__)
  cv::imwrite((work_ / "wide.png").string(), cv::Mat(6000, 6000, CV_8UC3, cv::Scalar::all(255)));
  RunResult result = runPlain({"--code", "123456", "--img", "wide.png"},
                              {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=0"}});
  EXPECT_EQ(result.status, 1);
  // The sanitizer's own warning about the refused allocation aside.
  std::string report;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("==", 0) != 0) report += line + "\n";
  }
  EXPECT_EQ(report, "Error: Cannot read the text of 'wide.png': out of memory\n");
#else
  GTEST_SKIP() << "needs the sanitizer build, whose allocator can be capped";
#endif
}

TEST_F(Hardening, AccessCodeFileThatIsNoSmallPrivateRegularFileIsABrokenSetting) {
  const fs::path file = installation().accessCodeFile();
  const std::string code = testing::readBytes(file);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string report;
  };
  const std::string quoted = std::string(1, '\'').append(file.string()).append(1, '\'');
  const std::vector<Case> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "Error: The access code setting is unusable: Cannot read " + quoted + ": it is not a regular file\n"},
      {"zero", [&] { fs::create_symlink("/dev/zero", file); },
       "Error: The access code setting is unusable: Cannot read " + quoted + ": it is not a regular file\n"},
      {"long",
       [&] {
         testing::writeBytes(file, std::string(100000, '1'));
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
       },
       "Error: The access code setting is unusable: Cannot read " + quoted + ": larger than 64 bytes\n"},
      {"loose",
       [&] {
         testing::writeBytes(file, code);
         fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
       },
       "Error: The access code setting " + quoted + " is unsafe: it is writable by its group or others (chmod go-w)\n"},
      {"open",
       [&] {
         testing::writeBytes(file, code);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
       },
       "Error: The access code setting " + quoted + " is unsafe: every user may read it (chmod o-r)\n"},
      {"open folder",
       [&] {
         testing::writeBytes(file, code);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         fs::permissions(file.parent_path(), fs::perms::all);
       },
       "Error: The access code setting's folder '" + file.parent_path().string() +
           "' is unsafe: it is writable by its group or others (chmod go-w)\n"},
      // A private file that is a link, under an open folder further up, or
      // another user's: each let someone else choose the code.
      {"link",
       [&] {
         testing::writeBytes(file.parent_path() / "real", code);
         fs::permissions(file.parent_path() / "real", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink("real", file);
       },
       "Error: The access code setting " + quoted + " is unsafe: it is a link; put the file itself there\n"},
      {"open folder above",
       [&] {
         testing::writeBytes(file, code);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         fs::permissions(file.parent_path().parent_path(), fs::perms::all);
       },
       "Error: The access code setting's folder '" + file.parent_path().parent_path().string() +
           "' is unsafe: it is writable by its group or others (chmod go-w)\n"},
      {"another user's",
       [&] {
         testing::writeBytes(file, code);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }
       },
       ::getuid() == 0 ? "Error: The access code setting " + quoted +
                             " is unsafe: user 65534 owns it, neither root nor the owner of lexiren itself\n"
                       : std::string()},
  };
  for (const Case& c : cases) {
    if (c.report.empty()) continue;  // only root can give the file away
    fs::remove(file);
    c.plant();
    RunResult help = runPlain({"--help"});
    EXPECT_EQ(help.status, 0) << c.name;
    RunResult usage = runPlain({"--img", "x.png"});
    EXPECT_EQ(usage.status, 64) << c.name;
    RunResult refused = run({"--img", "x.png"});
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_EQ(refused.err, c.report) << c.name;
    for (const fs::path& folder : {file.parent_path(), file.parent_path().parent_path()}) {
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
  }
  fs::remove(file.parent_path() / "real");
  fs::remove(file);
  testing::writeBytes(file, code);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- the directory walk

TEST_F(Hardening, DeepTreesAreWalkedWhateverTheLimitOnOpenFiles) {
  fs::path deep = "imgs";
  fs::create_directory(work_ / deep);
  for (int level = 0; level < 1100; ++level) fs::create_directory(work_ / (deep /= "d"));
  place((deep / "deep.png").string());
  place("imgs/top.png");
  fs::create_directory(work_ / "out");
  RunResult result = runUnder("ulimit -n 64", {"--img-dir", "imgs", "--output-dir", "out"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::listFiles(work_ / "out"), (std::vector<std::string>{"deep.png.json", "top.png.json"}));
}

TEST_F(Hardening, ImageDirectoryThatCannotBeReadFailsAndKeepsTheMergedFile) {
  fs::create_directory(work_ / "out");
  testing::writeBytes(work_ / "out/merged_output.txt", "earlier\n\n");
  testing::writeBytes(work_ / "file.png", "not a directory");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nowhere", "Error: Cannot read the directory 'nowhere': No such file or directory\n"},
      {"file.png", "Error: Cannot read the directory 'file.png': Not a directory\n"},
      {"no\nwhere", "Error: Cannot read the directory 'no\\nwhere': No such file or directory\n"},
  };
  for (const auto& [directory, report] : cases) {
    RunResult result = run({"--img-dir", directory, "--output-dir", "out", "--merge"});
    EXPECT_EQ(result.status, 1) << directory;
    EXPECT_EQ(result.out + result.err, report) << directory;
  }
  EXPECT_EQ(testing::listFiles(work_ / "out"), std::vector<std::string>{"merged_output.txt"});
  EXPECT_EQ(testing::readBytes(work_ / "out/merged_output.txt"), "earlier\n\n");
}

// ---- names

TEST_F(Hardening, LongestNamesTheFileSystemTakesWork) {
  const std::string name = std::string(246, 'n') + ".png";  // the result's name is 255 bytes
  place("imgs/" + name);
  fs::create_directory(work_ / "out");
  RunResult result = run({"--img-dir", "imgs", "--output-dir", "out"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::listFiles(work_ / "out"), std::vector<std::string>{name + ".json"});
}

// ---- the environment

TEST_F(Hardening, OpenCvSettingsInTheEnvironmentChangeNothing) {
  place("page.png");
  RunResult plain = run({"--img", "page.png"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  RunResult result = runPlain({"--code", "123456", "--img", "page.png"},
                              {{"OPENCV_TRACE", "1"}, {"OPENCV_IO_MAX_IMAGE_PIXELS", "10"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, plain.out);
  EXPECT_EQ(testing::listFiles(work_.path()), std::vector<std::string>{"page.png"});
}

TEST_F(Hardening, AbsolutePathsNeedNoWorkingDirectory) {
  place("page.png");
  const std::string image = (work_ / "page.png").string();
  fs::create_directory(work_ / "gone");
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$@\"", "sh",
                                   installation().binary().string(), "--code", "123456", "--img", image};
  RunResult result = testing::runProgram(argv, work_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"filepath\": \"" + image + "\""), std::string::npos) << result.out;
}

// ---- the access code

// Six wrong codes at once, from six processes: they take turns, each one
// the wait of the wrong codes before it later than the last (1 s, then 2,
// then 4), and those whose turn is further off are refused at once. So no
// number of processes guesses faster than one code a second, and then
// slower and slower.
TEST_F(Hardening, WrongCodesFromManyRunsAtOnceTakeTurns) {
  // Each run's report, exit status and end (in ns) in files of its own.
  constexpr int kRuns = 6;
  RunResult started = testing::runProgram(
      {"/bin/sh", "-c",
       "for i in 1 2 3 4 5 6; do (\"$0\" --code 65432$i --img x.png 2> err$i; echo $? > status$i; "
       "date +%s%N > end$i) & done; wait",
       installation().binary().string()},
      work_.path());
  ASSERT_EQ(started.status, 0) << started.err;
  std::vector<long long> compared;
  int lockedOut = 0;
  for (int i = 1; i <= kRuns; ++i) {
    const std::string n = std::to_string(i);
    const std::string err = testing::readBytes(work_ / ("err" + n));
    const std::string status = testing::readBytes(work_ / ("status" + n));
    if (status == "64\n") {
      EXPECT_EQ(err.substr(0, 35), "Error: Invalid security code\nUsage:");
      compared.push_back(std::stoll(testing::readBytes(work_ / ("end" + n))));
    } else {
      EXPECT_EQ(status, "1\n") << err;
      EXPECT_EQ(err.substr(0, 47), "Error: Too many wrong access codes: wait 7 seco") << err;
      ++lockedOut;
    }
  }
  EXPECT_GE(lockedOut, 1);
  ASSERT_GE(compared.size(), 3u);
  std::sort(compared.begin(), compared.end());
  for (std::size_t i = 1; i < compared.size(); ++i) {
    // (turns 1 s apart or more; a run may end late on a busy machine)
    EXPECT_GE(compared[i] - compared[i - 1], 500'000'000) << "turns " << i - 1 << " and " << i;
  }
  // The right code waits its turn like any other, then clears the record:
  // the next wrong code is compared at once, not refused for a lock-out.
  RunResult right = runPlain({"--code", "123456", "--img", "x.png"});
  EXPECT_EQ(right.err, "Error: imageLoadFailed(path: \"x.png\")\n");
  EXPECT_EQ(runPlain({"--code", "654321", "--img", "x.png"}).status, 64);
}

TEST_F(Hardening, RefusedRunOpensNoModel) {
  // Traced, every file the refused run opens is in the log; the image is one
  // that would be read, so only the code stands between it and the models.
  const fs::path image = fixtures() / "line.png";
  RunResult result = testing::runProgram({"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o",
                                          (work_ / "trace").string(), installation().binary().string(), "--code",
                                          "654321", "--img", image.string()},
                                         work_.path(), {{"ASAN_OPTIONS", "detect_leaks=0"}});  // no leak check under ptrace
  EXPECT_EQ(result.status, 64) << result.err;
  const std::string trace = testing::readBytes(work_ / "trace");
  EXPECT_NE(trace.find("access-code"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("share/lexiren/models"), std::string::npos) << trace;
}

// Traced, every exec: the code is in the arguments of the one the caller
// made, and blotted out in each that follows (the program the command starts,
// and the program's own restart in an empty environment), while the run still
// takes it: a wrong code would end in "Invalid security code", not at the image.
TEST_F(Hardening, TheCodeIsInNoArgumentsButTheCallersOwnExec) {
  const std::string strace = "/usr/bin/strace -f -qq -s 4096 -e trace=execve -o trace ";
  const struct {
    std::string command;
  } cases[] = {
      {strace + "\"$0\" --code 123456 --img nothing.png"},
      {strace + "\"$0\" --img nothing.png --code=123456 --code 123456"},
      {"exec env -i " + strace + "\"$1\" --code=123456 --img nothing.png"},
      {"exec env -i SHELL=/bin/sh " + strace + "\"$1\" --img nothing.png --code 123456"},
  };
  for (const auto& [command] : cases) {
    RunResult result = testing::runProgram(
        {"/bin/sh", "-c", command, installation().binary().string(), installation().program().string()}, work_.path(),
        {{"ASAN_OPTIONS", "detect_leaks=0"}});  // no leak check under ptrace
    EXPECT_NE(result.err.find("imageLoadFailed(path: \"nothing.png\")"), std::string::npos) << command << result.err;
    std::istringstream trace(testing::readBytes(work_ / "trace"));
    std::vector<std::string> execs;
    for (std::string line; std::getline(trace, line);) {
      if (line.find("execve(") != std::string::npos) execs.push_back(line);
    }
    ASSERT_GE(execs.size(), 2u) << command;
    EXPECT_NE(execs.front().find("123456"), std::string::npos) << execs.front();
    for (std::size_t i = 1; i < execs.size(); ++i) {
      EXPECT_EQ(execs[i].find("123456"), std::string::npos) << command << '\n' << execs[i];
      EXPECT_NE(execs[i].find("xxxxxx"), std::string::npos) << command << '\n' << execs[i];
    }
  }
}

TEST_F(Hardening, AccessCodeIsBlottedOutOfTheArgumentsAndTheProcessCannotDumpCore) {
  // Run as an unprivileged user, for whom a process that may not dump core
  // has its /proc files owned by root. Wrong codes just before keep it
  // alive, waiting its turn. That user's group may then read the
  // code file and keep the wrong codes, as a multi-user installation sets it.
  std::vector<std::string> argv = {installation().binary().string(), "--img", "x.png", "--code=000000"};
  const std::string records = installation().wrongCodesFolder().string();
  if (::getuid() == 0) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(::chown(installation().accessCodeFile().c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(installation().accessCodeFile().c_str(), 0640), 0);
    ASSERT_EQ(::chown(records.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(records.c_str(), 02770), 0);
  }
  // Two wrong codes just before: this run waits 2 s for its turn.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::runProgram(argv, work_.path()).status, 64);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  // Sampled until the program itself runs (the command's first stage has a
  // single thread), each sample's arguments checked.
  std::string cmdline;
  struct stat status {};
  bool statted = false;
  bool programRuns = false;
  for (int attempt = 0; attempt < 250 && !programRuns; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cmdline = testing::readBytes(proc + "/cmdline");
    EXPECT_EQ(cmdline.find("000000"), std::string::npos) << cmdline;
    statted = ::stat((proc + "/status").c_str(), &status) == 0;
    programRuns = statted && testing::readBytes(proc + "/status").find("Threads:\t1\n") == std::string::npos;
  }
  EXPECT_TRUE(programRuns);
  int exitStatus = 0;
  ::waitpid(pid, &exitStatus, 0);
  EXPECT_EQ(cmdline.find("000000"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--code=xxxxxx"), std::string::npos) << cmdline;
  ASSERT_TRUE(statted);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(WEXITSTATUS(exitStatus), 64);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(installation().accessCodeFile().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(installation().accessCodeFile().c_str(), 0600), 0);
    ASSERT_EQ(::chown(records.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(records.c_str(), 0700), 0);
  }
}

}  // namespace
}  // namespace lexiren
