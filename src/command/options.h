// The command's options in declaration order, help last: the parser, the
// usage line, the help screen, suggestions, the machine-readable help, the
// completion scripts and the manual page are all made from this one table.
#pragma once

#include <array>
#include <span>
#include <string>

namespace lexiren {

// What an option's value is, which decides how shells complete it.
enum class ValueKind { flag, file, directory, secret };

struct OptionRow {
  const char* name;       // without dashes
  const char* valueName;  // nullptr for a flag
  ValueKind kind;
  const char* help;
  bool required;
  char shortName = 0;     // 'h' for -h; 0 for none

  std::string longName() const { return std::string("--") + name; }
  std::string shortLabel() const { return shortName ? std::string("-") + shortName : std::string(); }
  // "--img <img>", "--merge", "-h, --help"
  std::string label() const {
    if (shortName) return shortLabel() + ", " + longName();
    return valueName ? longName() + " <" + valueName + ">" : longName();
  }
};

// Indexes kOptions.
enum class Option : std::size_t { img, output, imgDir, outputDir, merge, debug, code, help };

inline constexpr std::array<OptionRow, 8> kOptions = {{
    {"img", "img", ValueKind::file, "Path to a single image file", false},
    {"output", "output", ValueKind::directory, "Output directory for single image mode", false},
    {"img-dir", "img-dir", ValueKind::directory, "Directory containing images for batch mode", false},
    {"output-dir", "output-dir", ValueKind::directory, "Output directory for batch mode", false},
    {"merge", nullptr, ValueKind::flag, "Merge all text outputs into a single file in batch mode", false},
    {"debug", nullptr, ValueKind::flag, "Debug mode: Draw bounding boxes on the image", false},
    {"code", "code", ValueKind::secret, "Security code for verification", true},
    {"help", nullptr, ValueKind::flag, "Show help information.", false, 'h'},
}};

constexpr const OptionRow& optionRow(Option option) { return kOptions[static_cast<std::size_t>(option)]; }

// The options the command record holds: every one but help, which the
// command line answers itself.
inline constexpr std::span<const OptionRow> kCommandOptions{kOptions.data(), static_cast<std::size_t>(Option::help)};

inline constexpr const char* kCommandName = "lexiren";
inline constexpr const char* kAbstract = "Perform OCR on single image or batch of images";

}  // namespace lexiren
