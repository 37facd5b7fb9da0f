#include <sys/stat.h>

#include <unistd.h>

#include "command/command.h"
#include "host/host.h"

namespace lexiren {

namespace {

// Six digits and a line feed, with room to tell a longer file is malformed.
constexpr std::uint64_t kMaxFileBytes = 64;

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

AccessCode AccessCode::load(const std::filesystem::path& settingsFile, const std::filesystem::path& wrongCodesFolder) {
  const std::string path = settingsFile.lexically_normal().string();
  AccessCode code;
  std::string content;
  unsigned owner = 0;
  try {
    // Opened without blocking and read only when small and regular, so that
    // a FIFO or device here cannot hang or exhaust even --help.
    host::InputFile file(path);
    // Like a private key: a file others may write could hold any code, and
    // one every user may read is no secret. Its group may read it: that is
    // how a multi-user installation lets only the tool read it.
    if (file.mode() & (S_IWGRP | S_IWOTH)) {
      return unusable("The access code setting " + host::quotedForReport(path) +
                      " is unsafe: it is writable by its group or others (chmod go-w)");
    }
    if (file.mode() & S_IROTH) {
      return unusable("The access code setting " + host::quotedForReport(path) +
                      " is unsafe: every user may read it (chmod o-r)");
    }
    // A link lets whoever may change it choose the file read.
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      return unusable("The access code setting " + host::quotedForReport(path) +
                      " is unsafe: it is a link; put the file itself there");
    }
    // Anyone else could have written any code: root or the user who
    // installed the binary must own it.
    struct stat binary {};
    const bool binaryKnown = ::stat("/proc/self/exe", &binary) == 0;
    const bool installersOwn = binaryKnown && file.owner() == binary.st_uid;
    if (file.owner() != 0 && !installersOwn) {
      return unusable("The access code setting " + host::quotedForReport(path) + " is unsafe: user " +
                      std::to_string(file.owner()) + " owns it, neither root nor the owner of lexiren itself");
    }
    // A folder others may write, at any level above, lets them put another
    // file in its place; one with the sticky bit (/tmp) does not.
    if (auto folder = host::folderOthersMayWriteAbove(settingsFile.lexically_normal())) {
      return unusable("The access code setting's folder " + host::quotedForReport(folder->string()) +
                      " is unsafe: it is writable by its group or others (chmod go-w)");
    }
    content = file.read(kMaxFileBytes);
    owner = binaryKnown ? binary.st_uid : 0;
  } catch (const host::SystemError& error) {
    // The error names the file and the reason; say which setting it is,
    // and, when there is none, how to give one.
    std::string report = std::string("The access code setting is unusable: ") + error.what();
    if (!host::fileExists(path)) {
      report += "; write the six digits there (mode 0600), or build with -DLEXIREN_ACCESS_CODE=NNNNNN";
    }
    return unusable(report);
  }
  if (isWellFormed(content)) code.code_ = content.substr(0, 6);
  host::wipe(content);
  if (code.code_.empty()) {
    return unusable("The access code setting " + host::quotedForReport(path) +
                    " is malformed: it must hold exactly six digits");
  }
  try {
    code.wrongCodes_ = WrongCodes::open(wrongCodesFolder, ::getuid(), owner);
  } catch (const host::SystemError& error) {
    host::wipe(code.code_);
    return unusable(error.what());
  }
  return code;
}

AccessCode AccessCode::unusable(std::string reason) {
  AccessCode code;
  code.problem_ = std::move(reason);
  return code;
}

void AccessCode::verify(std::string& typed) {
  if (!problem_.empty()) {
    host::wipe(typed);
    throw host::SystemError(problem_);
  }
  try {
    wrongCodes_->beginAttempt();
  } catch (...) {
    host::wipe(typed);
    host::wipe(code_);
    throw;
  }
  unsigned difference = typed.size() == code_.size() ? 0u : 1u;
  for (std::size_t i = 0; i < code_.size(); ++i) {
    const char given = i < typed.size() ? typed[i] : '\0';
    difference |= static_cast<unsigned char>(given ^ code_[i]);
  }
  host::wipe(typed);
  host::wipe(code_);
  if (difference != 0) throw UsageError("Invalid security code");
  wrongCodes_->forget();
}

}  // namespace lexiren
