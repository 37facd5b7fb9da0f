// Single-image mode through the real binary: what it prints, writes and exits with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support.h"

namespace lexiren {
namespace {

using testing::Installation;
using testing::RunResult;
using testing::TempDir;
namespace fs = std::filesystem;

// testing::kPageLines joined by newlines, with none after the last. It is written out a second
// time here, so the two must change together.
const std::string kPageTexts = "今天天气很好我们去公园\n繁體中文測試資料\nHello World 2026";

// Draws the page once for the suite and gives each test a copy in its own working folder, so that
// a test may rename files or write beside the page without touching the next one's.
class SingleImage : public testing::InstalledTest {
 protected:
  static void SetUpTestSuite() {
    // The base must go first: it makes the shared state that fixtures() reads through a pointer.
    InstalledTest::SetUpTestSuite();
    testing::renderText(fixtures() / "page.png", {.lines = testing::kPageLines});
  }
  void SetUp() override { fs::copy_file(fixtures() / "page.png", work_ / "page.png"); }
};

TEST_F(SingleImage, PrintsTheDocumentOrSavesItIdentically) {
  RunResult printed = run({"--img", "page.png"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  ASSERT_GT(printed.out.size(), 2u);
  EXPECT_EQ(printed.out.substr(printed.out.size() - 2), "}\n");
  auto document = nlohmann::json::parse(printed.out);
  // The image is named by a relative path, yet filepath is absolute: the program runs in work_ and
  // resolves the name there.
  EXPECT_EQ(document["info"], nlohmann::json::parse(R"({"filename": "page.png", "filepath": ")" +
                                                    (work_ / "page.png").string() +
                                                    R"(", "width": 640, "height": 245})"));
  EXPECT_EQ(document["texts"], kPageTexts);
  ASSERT_EQ(document["observations"].size(), 3u);
  EXPECT_EQ(document["observations"][2]["text"], "Hello World 2026");
  // Non-ASCII text is written as UTF-8, not escaped.
  EXPECT_NE(printed.out.find("繁體中文"), std::string::npos);

  // None of the three nested directories exists before this run.
  RunResult saved = run({"--img", "page.png", "--output", "out/a/b"});
  EXPECT_EQ(saved.out, "OCR result saved to: out/a/b/page.json\n");
  EXPECT_EQ(saved.status, 0);
  // The file holds the same bytes as the printed document except for the final newline, which only
  // printing adds.
  EXPECT_EQ(testing::readBytes(work_ / "out/a/b/page.json") + "\n", printed.out);

  // A trailing slash on the directory is not doubled in the path reported.
  EXPECT_EQ(run({"--img", "page.png", "--output", "out/"}).out, "OCR result saved to: out/page.json\n");
  // The listing is sorted and complete, so a temporary file left behind by a write would fail
  // here.
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"out/a/b/page.json", "out/page.json", "page.png"}));
}

TEST_F(SingleImage, ResultNamesDropTheExtensionAndLaterRunsReplace) {
  // Only the last extension goes: page.final.jpg gives page.final.json.
  testing::renderText(work_ / "page.final.jpg", {.lines = {"第二张图片"}});
  // A PNG with no extension at all: it has to be recognised by its content, and its whole name is
  // kept for the result.
  fs::copy_file(work_ / "page.png", work_ / "scan");
  ASSERT_EQ(run({"--img", "page.final.jpg", "--output", "out"}).out, "OCR result saved to: out/page.final.json\n");
  ASSERT_EQ(run({"--img", "scan", "--output", "out"}).out, "OCR result saved to: out/scan.json\n");
  // page.jpg and page.png both lead to out/page.json. The second run has to replace the first
  // one's file, which the filename inside it shows.
  fs::rename(work_ / "page.final.jpg", work_ / "page.jpg");
  ASSERT_EQ(run({"--img", "page.jpg", "--output", "out"}).status, 0);
  ASSERT_EQ(run({"--img", "page.png", "--output", "out"}).status, 0);
  EXPECT_EQ(nlohmann::json::parse(testing::readBytes(work_ / "out/page.json"))["info"]["filename"], "page.png");
}

TEST_F(SingleImage, AbsoluteImagePathIsTheFilepath) {
  const std::string absolute = (work_ / "page.png").string();
  // Run from fixtures(), which has a page.png too: a path wrongly built from the working directory
  // would name that copy. The run() helper is bypassed because it fixes the directory to work_, so
  // the access code is passed by hand.
  RunResult result = installation().run({"--code", "123456", "--img", absolute}, fixtures());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["info"]["filepath"], absolute);
}

TEST_F(SingleImage, FailuresReportOnceAndLeaveNothingHalfDone) {
  // An unreadable image: the output directory is not created.
  RunResult missing = run({"--img", "nope.png", "--output", "out"});
  // A file that cannot be opened and one that cannot be decoded have different errors:
  // imageLoadFailed here, imageConversionFailed for the broken PNG below.
  EXPECT_EQ(missing.err, "Error: imageLoadFailed(path: \"nope.png\")\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(work_ / "out"));

  // A correct PNG signature followed by text, so the file looks like an image until it is decoded.
  testing::writeBytes(work_ / "broken.png", "\x89PNG\r\n\x1a\nthen nothing sensible");
  RunResult broken = run({"--img", "broken.png"});
  EXPECT_EQ(broken.err, "Error: imageConversionFailed(path: \"broken.png\")\n");
  EXPECT_EQ(broken.out, "");

  // A file where the output directory should be: the write fails, nothing printed.
  testing::writeBytes(work_ / "blocker", "");
  RunResult blocked = run({"--img", "page.png", "--output", "blocker"});
  EXPECT_EQ(blocked.err, "Error: Cannot write 'blocker/page.json': Not a directory\n");
  // The page itself was read, but a document that cannot be saved is not printed instead.
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(testing::listFiles(work_.path()), (std::vector<std::string>{"blocker", "broken.png", "page.png"}));
}

TEST_F(SingleImage, DebugOverlaySitsOnTheText) {
  RunResult result = run({"--img", "page.png", "--debug"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Starts with the document's closing brace, to show that the debug line follows the document
  // directly.
  const std::string marker = "}\nDebug image saved to: page_boxes.png\n";
  ASSERT_GE(result.out.size(), marker.size());
  EXPECT_EQ(result.out.substr(result.out.size() - marker.size()), marker);
  // Cuts the marker off but keeps its first two characters, the "}\n" that ends the document.
  auto document = nlohmann::json::parse(result.out.substr(0, result.out.size() - marker.size() + 2));
  cv::Mat source = cv::imread((work_ / "page.png").string());
  // Read unchanged, so that an added alpha channel would not be dropped unnoticed; the Vec3b reads
  // below need exactly three channels.
  cv::Mat overlay = cv::imread((work_ / "page_boxes.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(overlay.size(), source.size());
  for (const auto& observation : document["observations"]) {
    const auto& tl = observation["quad"]["topLeft"];
    const auto& br = observation["quad"]["bottomRight"];
    // Corners are fractions of the image's size: on a page 640 wide, an x of 0.25 is column 160.
    const int left = int(tl["x"].get<double>() * source.cols), top = int(tl["y"].get<double>() * source.rows);
    const int right = int(br["x"].get<double>() * source.cols), bottom = int(br["y"].get<double>() * source.rows);
    const int middle = (left + right) / 2;
    // OpenCV orders channels blue, green, red, so this is pure red. The outline is probed at the
    // middle of the top, bottom and left sides.
    EXPECT_EQ(overlay.at<cv::Vec3b>(top, middle), cv::Vec3b(0, 0, 255)) << observation["text"];
    EXPECT_EQ(overlay.at<cv::Vec3b>(bottom, middle), cv::Vec3b(0, 0, 255)) << observation["text"];
    EXPECT_EQ(overlay.at<cv::Vec3b>((top + bottom) / 2, left), cv::Vec3b(0, 0, 255)) << observation["text"];
  }
  // Away from the outlines the copy is the source.
  EXPECT_EQ(cv::norm(overlay.rowRange(0, 20), source.rowRange(0, 20), cv::NORM_INF), 0);

  // --output moves the document only; the overlay still goes to the working directory.
  RunResult saved = run({"--img", "page.png", "--debug", "--output", "o"});
  EXPECT_EQ(saved.out, "OCR result saved to: o/page.json\nDebug image saved to: page_boxes.png\n");
}

// GIF, still or animated: the first frame is read, and the overlay drawn on it.
TEST_F(SingleImage, GifFirstFrameIsRead) {
  // The two frames have different texts and the same width, so reading the wrong frame shows in
  // the texts and not in the size.
  testing::renderText(work_ / "second.png", {.lines = {"Second frame"}, .width = 400});
  testing::renderText(work_ / "first.png", {.lines = {"春夏秋冬"}, .width = 400});
  RunResult made = testing::runProgram(
      {"/usr/bin/convert", "first.png", "second.png", "-delay", "50", "animated.gif"}, work_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  made = testing::runProgram({"/usr/bin/convert", "first.png", "-interlace", "GIF", "still.gif"}, work_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* image : {"animated.gif", "still.gif"}) {
    RunResult result = run({"--img", image, "--debug"});
    ASSERT_EQ(result.status, 0) << image << ": " << result.err;
    // Everything before the debug line is the document; the newline left at its end does not
    // disturb the parser.
    auto document = nlohmann::json::parse(result.out.substr(0, result.out.rfind("Debug image saved to:")));
    EXPECT_EQ(document["texts"], "春夏秋冬") << image;
    EXPECT_EQ(document["info"]["width"], 400) << image;
  }
  EXPECT_TRUE(fs::exists(work_ / "animated_boxes.png"));
  // The length is given because the bytes contain zeros, at the first of which a plain C string
  // would end. The file stops after the signature and the image's size.
  testing::writeBytes(work_ / "broken.gif", std::string("GIF89a\x10\x00\x10\x00", 10));
  RunResult broken = run({"--img", "broken.gif"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "Error: imageConversionFailed(path: \"broken.gif\")\n");
}

// A narrow, tall receipt of small print: its lines are small against the
// image's height, not against its width, and every one is read.
TEST_F(SingleImage, EveryLineOfATallNarrowReceiptIsRead) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 70; ++i) lines.push_back("ITEM " + std::to_string(i) + " PRICE " + std::to_string(3 * i) + ".50");
  testing::renderText(work_ / "receipt.png",
                      {.lines = lines, .pointSize = 13, .width = 300, .lineHeight = 20, .font = "DejaVu-Sans"});
  RunResult result = run({"--img", "receipt.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto document = nlohmann::json::parse(result.out);
  // Finding the lines is held to the exact number, while reading them is allowed some errors
  // below.
  EXPECT_EQ(document["observations"].size(), lines.size());
  std::size_t exact = 0;
  // The newline makes a line count only if nothing follows its price. The last line has none after
  // it in texts, so at most 69 of the 70 can count.
  for (const auto& line : lines) exact += document["texts"].get<std::string>().find(line + "\n") != std::string::npos;
  EXPECT_GE(exact, 60u) << document["texts"];
}

TEST_F(SingleImage, ImgWinsOverImgDir) {
  fs::create_directory(work_ / "batch");
  // --img comes last here, after a full set of batch options; they are ignored to the point that
  // the batch's output directory is not made.
  RunResult result = run({"--img-dir", "batch", "--output-dir", "bo", "--merge", "--img", "page.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(nlohmann::json::parse(result.out)["texts"], kPageTexts);
  EXPECT_FALSE(fs::exists(work_ / "bo"));
}

// Uses an installation of its own, since it takes models away and the shared one serves a whole
// suite.
TEST(Models, MissingModelIsAClearError) {
  TempDir root;
  Installation installation(root / "prefix");
  testing::renderText(root / "page.png", {.lines = {"abc"}});
  const fs::path models = root / "prefix/share/lexiren/models";
  const fs::path kept = root / "kept";
  // models is a link to the build's own folder. The copy follows it, so kept holds real files to
  // restore from in each round.
  fs::copy(models, kept, fs::copy_options::recursive);
  // The first file missing in the order the stages need them; the line
  // readers load on threads of their own, the second from the first's file.
  for (const std::string missing : {"det.lexnet", "rec.lexnet", "keys.txt"}) {
    // In the first round this removes only the link, not the folder behind it. From then on models
    // is a real folder, and the file deleted below is a copy.
    fs::remove_all(models);
    fs::copy(kept, models, fs::copy_options::recursive);
    fs::remove(models / missing);
    RunResult result = installation.run({"--code", "123456", "--img", "page.png"}, root.path());
    EXPECT_EQ(result.err, "Error: Cannot read '" + (models / missing).string() + "': No such file or directory\n")
        << missing;
    EXPECT_EQ(result.status, 1) << missing;
    EXPECT_EQ(result.out, "") << missing;
  }
}

TEST(Models, BrokenNetworkIsOneLineNamingTheFileOrTheImage) {
  TempDir root;
  Installation installation(root / "prefix");
  testing::renderText(root / "page.png", {.lines = {"abc"}});
  const fs::path models = root / "prefix/share/lexiren/models";
  // The link's target has to be read before the link is removed.
  const fs::path shared = fs::read_symlink(models);
  fs::remove(models);
  fs::create_directory(models);
  // The detector is left out on purpose: writing det.lexnet through a link would overwrite the
  // model that other tests use.
  for (const char* file : {"rec.lexnet", "cls.lexnet", "keys.txt"}) fs::create_symlink(shared / file, models / file);
  // Cut short, the detector is refused when it loads.
  testing::writeBytes(models / "det.lexnet", testing::readBytes(shared / "det.lexnet").substr(0, 1000));
  RunResult truncated = installation.run({"--code", "123456", "--img", "page.png"}, root.path());
  EXPECT_EQ(truncated.err, "Error: Cannot load the text detection model '" + (models / "det.lexnet").string() +
                               "': truncated in its program\n");
  EXPECT_EQ(truncated.status, 1);
  // A program that does not fit the image fails while reading it.
  const std::string program = R"({"input": {"channels": 3, "height": 0}, "tensors": 2, "names": ["x", "y"],
      "output": 1, "ops": [{"op": "conv", "in": 0, "out": 1, "weights": {"offset": 0, "shape": [1, 4, 1, 1]},
      "bias": {"offset": 4, "shape": [1]}, "post": []}]})";
  // Five floats: four weights of shape [1, 4, 1, 1] at offset 0, then one bias at offset 4.
  // Offsets count floats, not bytes.
  testing::writeBytes(models / "det.lexnet", testing::lexnetFile(program, std::vector<float>(5, 0.0f)));
  RunResult misfit = installation.run({"--code", "123456", "--img", "page.png"}, root.path());
  // The file loads, as it is well formed in itself. The clash between the 3 channels declared for
  // the input and the 4 the weights take appears only when the network runs on a page, so the
  // message names the image and not the model.
  EXPECT_EQ(misfit.err, "Error: Cannot read the text of 'page.png': the text detection network, op 0 (conv) on tensor "
                        "0 ('x'): an input of 3 channels, expected 4\n");
  EXPECT_EQ(misfit.status, 1);
  EXPECT_EQ(misfit.out, "");
}

}  // namespace
}  // namespace lexiren
