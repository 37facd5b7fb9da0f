// The command's options in declaration order: the usage line, the help
// screen, suggestions and the machine-readable help are all made from this.
#pragma once

#include <array>
#include <string>

namespace lexiren {

struct OptionSpec {
  const char* name;       // without dashes
  const char* valueName;  // nullptr for a flag
  const char* help;
  bool required;

  std::string longName() const { return std::string("--") + name; }
  // "--img <img>", "--merge"
  std::string label() const { return valueName ? longName() + " <" + valueName + ">" : longName(); }
};

inline constexpr std::array<OptionSpec, 7> kOptions = {{
    {"img", "img", "Path to a single image file", false},
    {"output", "output", "Output directory for single image mode", false},
    {"img-dir", "img-dir", "Directory containing images for batch mode", false},
    {"output-dir", "output-dir", "Output directory for batch mode", false},
    {"merge", nullptr, "Merge all text outputs into a single file in batch mode", false},
    {"debug", nullptr, "Debug mode: Draw bounding boxes on the image", false},
    {"code", "code", "Security code for verification", true},
}};

inline constexpr const char* kCommandName = "lexiren";
inline constexpr const char* kAbstract = "Perform OCR on single image or batch of images";
inline constexpr const char* kHelpLabel = "-h, --help";
inline constexpr const char* kHelpText = "Show help information.";

}  // namespace lexiren
