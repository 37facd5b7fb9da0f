// Host services: paths, files, JSON text and Unicode, as the rest of lexiren
// relies on them. Paths are texts in "/" syntax, used exactly as given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexiren::host {

// A failure of the operating system, worded for a person: what and why.
class SystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path or name as a one-line report shows it: between single quotes, with
// backslashes, the quote and control characters escaped ("\n", "\u{1B}").
std::string quotedForReport(std::string_view path);
// Escapes backslashes, the given quote and control characters, C1 included.
std::string escapedForReport(std::string_view text, char quote);

// ---- paths

// base + "/" + component, with exactly one "/" at the seam; a component that
// starts with "/" still lands under the base.
std::string appendingPathComponent(const std::string& base, const std::string& component);
// The text after the last "/", trailing slashes ignored ("/" stays "/").
std::string lastPathComponent(const std::string& path);
// The last component's extension, without its dot; "" when it has none. A
// leading dot (".profile") or a trailing dot ("photo.") is no extension.
std::string pathExtension(const std::string& path);
// The path without the last component's extension and its dot.
std::string deletingPathExtension(const std::string& path);
// The working directory as an absolute path.
std::string currentDirectory();
// The directory that holds the running executable (through /proc/self/exe).
std::filesystem::path executableDirectory();

// ---- files

// True when anything, even a dangling link, stands at the path.
bool fileExists(const std::string& path);
// True when a regular file itself (not a link to one) stands at the path.
bool isRegularFile(const std::string& path);
// Creates the directory and its missing parents.
void createDirectories(const std::string& path);
// Every entry below the directory at any depth, as paths relative to it, in
// the order the file system gives them. Links to directories are listed but
// not followed, and subdirectories this user may not read are left out. The
// walk holds one directory open at a time, so neither depth nor the limit on
// open files loses entries. Throws when the directory itself cannot be read
// or a subdirectory fails for any other reason.
std::vector<std::string> enumerateDirectory(const std::string& directory);
// Replaces the file with exactly these bytes, or leaves it untouched: the
// bytes go to a temporary file in the same directory, flushed, then renamed.
// A link, FIFO or device at the path is replaced, never opened. A regular
// file replaced keeps its permissions (a private result stays private); a
// new one gets 0666 less the umask; neither gets any permission outside
// `most`.
void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned most = 0777);
// A folder below a base folder, opened one component at a time without
// following links (the base itself may be one: it is the caller's choice),
// and held open. What is read and written through it stays in that folder,
// even when a folder on the way is swapped for a link meanwhile: the swap
// makes the opening fail instead of leading elsewhere.
class Folder {
 public:
  // Throws a SystemError naming the folder that cannot be opened, and why.
  Folder(const std::string& base, const std::string& relative);
  // The same below a folder held open (`shownBase` names it in errors):
  // the base stays the folder it was, whatever its path leads to now.
  Folder(const Folder& base, const std::string& shownBase, const std::string& relative);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // A path to the name in this open folder, which no rename or link on the
  // way can redirect.
  std::string pathOf(const std::string& name) const;
  int descriptor() const { return fd_; }
  // True when the path (links followed) still leads to this folder.
  bool isAt(const std::string& path) const;

 private:
  void descend(std::string shown, const std::string& relative);
  int fd_;
};
// writeFileAtomically for the name in the open folder; errors show `shownPath`.
void writeFileAtomically(const Folder& folder, const std::string& name, std::string_view bytes,
                         const std::string& shownPath, unsigned most = 0777);
// The first folder above the path (its parent, then upward to the root)
// that its group or others may write and that has no sticky bit: whoever
// may write it can put another file or folder in place of the path. A
// sticky folder such as /tmp lets nobody replace another's entry.
std::optional<std::filesystem::path> folderOthersMayWriteAbove(const std::filesystem::path& path);
// The permission bits of the file at the path, links followed.
unsigned permissionsOf(const std::string& path);
// Held shared by every atomic write while its temporary exists. A signal
// that ends the process takes it whole first (main), so that no temporary
// is left behind: it waits for the writes under way to finish.
std::shared_mutex& atomicWrites();
// Temporary files of interrupted writes are named kTemporaryPrefix + six
// random letters and digits + kTemporarySuffix: short, so that any name the
// file system takes for a result fits, and plainly ours.
inline constexpr std::string_view kTemporaryPrefix = ".lexiren-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// A regular file opened for reading, never blocking: FIFOs, devices and
// directories are refused at once instead of being read. Its reads start at
// its beginning each time, and several threads may read it at once.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  unsigned mode() const { return mode_; }  // st_mode
  unsigned owner() const { return owner_; }  // st_uid
  // The whole file; refused when it holds more than maxBytes.
  std::string read(std::uint64_t maxBytes) const;
  // Its first bytes: `count` of them, or all of a shorter file; read() after
  // it still reads the whole file.
  std::string readStart(std::size_t count) const;
  // A name for the open file that nothing in the file system can swap.
  std::string descriptorPath() const;

 private:
  std::string path_;
  int fd_;
  std::uint64_t size_ = 0;
  unsigned mode_ = 0;
  unsigned owner_ = 0;
};

// The whole regular file, at most maxBytes of it (InputFile).
std::string readFile(const std::string& path, std::uint64_t maxBytes = UINT64_MAX);

// ---- secrets

// Overwrites the text's whole buffer with zeros, in a way the compiler keeps,
// and empties it.
void wipe(std::string& secret);

// ---- JSON

// A JSON string literal; invalid UTF-8 becomes U+FFFD, non-ASCII stays as is.
std::string jsonString(std::string_view text);
// The shortest decimal that reads back as the same value.
std::string jsonNumber(double value);
std::string jsonNumber(float value);
// Parses JSON text; throws nlohmann::json::parse_error on bad text.
nlohmann::json parseJson(std::string_view text);

// ---- Unicode

bool isValidUtf8(std::string_view text);
// Every invalid sequence replaced with U+FFFD.
std::string toValidUtf8(std::string_view text);
// The code points of UTF-8 text; each invalid byte stands for itself, as a
// value no code point has (0x110000 + the byte).
std::u32string codePoints(std::string_view text);
// The characters (code points) of UTF-8 text, each as its bytes; an invalid
// byte is a character of its own.
std::vector<std::string> utf8Characters(std::string_view text);
// Canonical composition (NFC) of valid UTF-8; other bytes come back as they are.
std::string toNfc(std::string_view text);
// The columns a terminal gives the text: wide (East Asian) characters take
// two, combining and control characters none, an invalid byte one.
std::size_t displayColumns(std::string_view text);

}  // namespace lexiren::host
