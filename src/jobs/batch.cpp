#include <set>

#include "host/host.h"
#include "jobs/jobs.h"
#include "jobs/progress.h"
#include "overlay/overlay.h"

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
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string& relativePath = images[i];
    const std::string imagePath = host::appendingPathComponent(imageDir, relativePath);
    // Results on the same terminal go out before the line is drawn over them.
    if (context.progress) context.out.flush();
    progress.show(i, imagePath);
    const std::string document = extractText(context.recognizer, imagePath);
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
