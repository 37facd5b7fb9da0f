// Where the access code sits among the process arguments, and how the first
// stage hands it to the program. Both stages see the arguments through this
// one rule, so that the program takes each handed code for the argument the
// first stage blotted out.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lexiren::code_arguments {

// The environment entry that carries one code from the first stage to the
// program, one entry per code argument, in argument order. A process's
// environment is readable only by its own user, its arguments by everyone.
inline constexpr std::string_view kHandedCode = "LEXIREN_HANDED_CODE=";

// The program, relative to the installation prefix that holds bin/lexiren.
inline constexpr std::string_view kProgram = "libexec/lexiren";

// Calls visit(argument, start) for each argument that holds a code, where
// the code is the argument's text from start on: the word after "--code",
// or the rest of "--code=...". Nothing after "--" is an option.
template <typename Visit>
void forEachAccessCode(int argc, char** argv, Visit visit) {
  constexpr std::string_view kOption = "--code";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return;
    if (argument == kOption && i + 1 < argc) {
      ++i;
      visit(argv[i], std::size_t{0});
    } else if (argument.substr(0, kOption.size() + 1) == "--code=") {
      visit(argv[i], kOption.size() + 1);
    }
  }
}

// A new environment entry (on the heap) that hands on the code; nullptr
// without memory. Only the C library is used: both stages call it before
// any other library has started.
inline char* handedCodeEntry(const char* code) {
  const std::size_t length = std::strlen(code);
  char* entry = static_cast<char*>(std::malloc(kHandedCode.size() + length + 1));
  if (!entry) return nullptr;
  std::memcpy(entry, kHandedCode.data(), kHandedCode.size());
  std::memcpy(entry + kHandedCode.size(), code, length + 1);
  return entry;
}

inline bool isHandedCode(const char* entry) {
  return std::strncmp(entry, kHandedCode.data(), kHandedCode.size()) == 0;
}

}  // namespace lexiren::code_arguments
