#include "host/host.h"
#include "jobs/jobs.h"
#include "overlay/overlay.h"

namespace lexiren {

namespace {

// As a batch does, the overlay never replaces an image of the user's: a
// file at its path that lexiren did not draw. (A link or FIFO planted
// there is replaced, not written through.)
void refuseOverlayOverAnImage(const std::string& imagePath) {
  const std::string overlay = overlayPath(imagePath);
  if (!host::isRegularFile(overlay) || isOwnOverlay(overlay)) return;
  throw host::SystemError("The debug overlay of " + host::quotedForReport(imagePath) + " would overwrite " +
                          host::quotedForReport(overlay) +
                          ", which lexiren did not draw; rename one of them or run without --debug");
}

}  // namespace

void processSingleImage(JobContext& context, const std::string& imagePath, const std::optional<std::string>& outputDir) {
  if (context.debug) refuseOverlayOverAnImage(imagePath);
  const std::string document = extractText(context.recognizer, imagePath);
  if (outputDir) {
    if (!host::fileExists(*outputDir)) host::createDirectories(*outputDir);
    const std::string name = host::deletingPathExtension(host::lastPathComponent(imagePath)) + ".json";
    const std::string resultPath = host::appendingPathComponent(*outputDir, name);
    host::writeFileAtomically(resultPath, document);
    context.out << "OCR result saved to: " << resultPath << '\n';
  } else {
    context.out << document << '\n';
  }
  if (context.debug) drawDebugImage(imagePath, document, context.out);
}

}  // namespace lexiren
