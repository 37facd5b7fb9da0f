#include "host/host.h"
#include "jobs/jobs.h"
#include "overlay/overlay.h"

namespace lexiren {

void processSingleImage(JobContext& context, const std::string& imagePath, const std::optional<std::string>& outputDir) {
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
