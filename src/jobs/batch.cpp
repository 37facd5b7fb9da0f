#include <future>
#include <set>

#include "host/host.h"
#include "jobs/jobs.h"
#include "jobs/progress.h"
#include "overlay/overlay.h"
#include "recognition/image.h"

namespace lexiren {

namespace {

// An image's "texts" and two line feeds; nothing for any other shape.
std::string mergedPiece(const std::string& document) {
  const nlohmann::json parsed = host::parseJson(document);
  if (!parsed.is_object()) return {};
  auto texts = parsed.find("texts");
  if (texts == parsed.end() || !texts->is_string()) return {};
  return texts->get<std::string>() + "\n\n";
}

// Two images that differ only in their extension share one overlay path,
// and that path may itself be one of the images (a.jpg, a.png, a_boxes.png).
// Such a run would destroy an input, so it stops before writing anything;
// unless that image is an overlay of an earlier run, which a new one replaces.
void refuseOverlaysOverImages(const std::string& imageDir, const std::vector<std::string>& images) {
  const std::set<std::string> inputs(images.begin(), images.end());
  for (const std::string& relativePath : images) {
    const std::string overlay = overlayPath(relativePath);
    if (!inputs.count(overlay) || isOwnOverlay(host::appendingPathComponent(imageDir, overlay))) continue;
    throw host::SystemError("The debug overlay of " +
                            host::quotedForReport(host::appendingPathComponent(imageDir, relativePath)) +
                            " would overwrite the input image " +
                            host::quotedForReport(host::appendingPathComponent(imageDir, overlay)) +
                            "; rename one of them or run without --debug");
  }
}

// While an image is read, the next one is decoded on a thread of its own
// and handed to the recogniser to start on. Only after an image of at most
// this many pixels: a batch of large scans then holds one at a time, as
// its memory figures promise.
constexpr std::size_t kLookAheadAfterPixels = 12'000'000;

// The next image, decoding: its pixels or its failure, which is reported
// when its turn comes, as if it were loaded then.
std::future<cv::Mat> startLoading(const std::string& imagePath, TextRecognizer& recognizer) {
  return std::async(std::launch::async, [imagePath, &recognizer] {
    cv::Mat image = loadImage(imagePath);
    recognizer.foresee(image);
    return image;
  });
}

}  // namespace

void processBatchImages(JobContext& context, const std::string& imageDir, const std::optional<std::string>& outputDir) {
  // The whole list is taken before the first image, so files this run
  // writes into the tree are never read back as images in the same run.
  const std::vector<std::string> images = listImages(imageDir);
  if (context.debug) refuseOverlaysOverImages(imageDir, images);
  // Overlays are written below the image directory as it was opened here.
  const std::optional<host::Folder> root = context.debug ? std::optional<host::Folder>(std::in_place, imageDir, "")
                                                         : std::nullopt;
  std::string merged;
  ProgressLine progress(context.progress, context.progressWidth, images.size());
  std::future<cv::Mat> next;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& relativePath = images[i];
    const std::string imagePath = host::appendingPathComponent(imageDir, relativePath);
    // Results on the same terminal go out before the line is drawn over them.
    if (context.progress) context.out.flush();
    progress.show(i, imagePath);
    std::future<cv::Mat> loading = std::move(next);
    const std::string document = extractText(context.recognizer, imagePath, [&] {
      cv::Mat image = loading.valid() ? loading.get() : loadImage(imagePath);
      if (i + 1 < images.size() && image.total() <= kLookAheadAfterPixels)
        next = startLoading(host::appendingPathComponent(imageDir, images[i + 1]), context.recognizer);
      return image;
    });
    progress.clear();
    if (outputDir) {
      const std::string name = host::lastPathComponent(relativePath) + ".json";
      host::writeFileAtomically(host::appendingPathComponent(*outputDir, name), document);
    }
    if (context.merge) merged += mergedPiece(document);
    if (root) drawDebugImage(*root, imageDir, relativePath, document, context.out);
  }
  if (context.merge && outputDir) {
    host::writeFileAtomically(host::appendingPathComponent(*outputDir, "merged_output.txt"), merged);
  }
}

}  // namespace lexiren
