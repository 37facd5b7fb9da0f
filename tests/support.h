// Helpers for tests that use real files, real images and the real binary.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace lexiren::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs argv[0] with the given arguments in cwd, with exactly this
// environment, no standard input, and waits for it.
RunResult runProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                     const std::map<std::string, std::string>& environment = {});

// The same with standard output on a pseudo-terminal of the given width.
RunResult runInTerminal(const std::vector<std::string>& argv, const fs::path& cwd, int columns);

// A file under tests/golden/.
// The JPEG with its frame header declaring width x height, cut at `keep`
// bytes: a file that claims far more pixels than it holds.
std::string jpegDeclaring(std::string jpeg, unsigned width, unsigned height, std::size_t keep);
// The image as OpenCV's codecs encode it (".png", ".jpg", ...).
std::string encodedImage(const std::string& extension, const cv::Mat& image, const std::vector<int>& parameters = {});
std::string golden(const std::string& name);

// Renders lines of text, black on white, with a Noto CJK font (ImageMagick).
struct Rendering {
  std::vector<std::string> lines;
  int pointSize = 32;
  int width = 640;
  int lineHeight = 70;
  double rotation = 0;     // degrees
  bool noise = false;      // dotted noise and blur
  std::string font = "Noto-Sans-CJK-SC";
  struct Placed {
    int x, baseline;
    std::string text;
  };
  std::vector<Placed> placed = {};  // drawn where they stand, besides the lines
  int height = 0;              // 0: as the lines need
};
void renderText(const fs::path& target, const Rendering& rendering);

// A three-line page: simplified Chinese, traditional Chinese, English.
extern const std::vector<std::string> kPageLines;

// An installed lexiren under root: bin/lexiren, etc/lexiren/access-code
// (when code is given, written as is), share/lexiren/models.
class Installation {
 public:
  explicit Installation(const fs::path& root, std::optional<std::string> code = "123456");
  // The command users run, and the program it starts.
  const fs::path& binary() const { return binary_; }
  fs::path program() const { return root_ / "libexec/lexiren"; }
  fs::path accessCodeFile() const { return root_ / "etc/lexiren/access-code"; }
  fs::path wrongCodesFolder() const { return root_ / "var/lib/lexiren/wrong-codes"; }
  // Lets the next run's code be compared at once, as after a right code.
  void forgetWrongCodes() const { fs::remove_all(wrongCodesFolder() / std::to_string(::getuid())); }
  RunResult run(const std::vector<std::string>& arguments, const fs::path& cwd,
                const std::map<std::string, std::string>& environment = {}) const;
  RunResult runInTerminal(const std::vector<std::string>& arguments, const fs::path& cwd, int columns) const;

 private:
  fs::path root_;
  fs::path binary_;
};

// A suite with one installation and one folder of fixtures shared by its
// tests, and a fresh working directory for each test.
class InstalledTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static const fs::path& fixtures();
  static const Installation& installation();
  // Runs lexiren in the working directory with the right access code first.
  RunResult run(std::vector<std::string> arguments) const;
  // Runs lexiren in the working directory with exactly these arguments.
  RunResult runPlain(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {}) const;
  TempDir work_;

 private:
  struct Shared;
  static Shared* shared_;
};

std::string readBytes(const fs::path& file);
void writeBytes(const fs::path& file, const std::string& bytes);

// A network file (docs/lexnet.md) holding the program's JSON text and the weights.
std::string lexnetFile(const std::string& program, const std::vector<float>& weights);
// Every regular file below root, relative, sorted.
std::vector<std::string> listFiles(const fs::path& root);

}  // namespace lexiren::testing
