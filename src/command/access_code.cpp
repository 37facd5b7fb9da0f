#include "command/command.h"
#include "host/host.h"

namespace lexiren {

namespace {

bool isWellFormed(const std::string& content) {
  std::string_view digits(content);
  if (digits.size() == 7 && digits.back() == '\n') digits.remove_suffix(1);
  if (digits.size() != 6) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

AccessCode AccessCode::load(const std::filesystem::path& settingsFile) {
  const std::string path = settingsFile.lexically_normal().string();
  std::string content;
  try {
    content = host::readFile(path);
  } catch (const host::SystemError& error) {
    // The error names the file and the reason; say which setting it is.
    return unusable(std::string("The access code setting is unusable: ") + error.what());
  }
  if (!isWellFormed(content)) {
    return unusable("The access code setting '" + path + "' is malformed: it must hold exactly six digits");
  }
  AccessCode code;
  code.code_ = content.substr(0, 6);
  return code;
}

AccessCode AccessCode::unusable(std::string reason) {
  AccessCode code;
  code.problem_ = std::move(reason);
  return code;
}

void AccessCode::verify(const std::string& typed) const {
  if (!problem_.empty()) throw host::SystemError(problem_);
  unsigned difference = typed.size() == code_.size() ? 0u : 1u;
  for (std::size_t i = 0; i < code_.size(); ++i) {
    const char given = i < typed.size() ? typed[i] : '\0';
    difference |= static_cast<unsigned char>(given ^ code_[i]);
  }
  if (difference != 0) throw UsageError("Invalid security code");
}

}  // namespace lexiren
