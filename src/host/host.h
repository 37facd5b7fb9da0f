// Host services: paths, files, JSON text and Unicode, as the rest of lexiren
// relies on them. Paths are texts in "/" syntax, used exactly as given.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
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
// Creates the directory and its missing parents.
void createDirectories(const std::string& path);
// Every entry below the directory at any depth, as paths relative to it, in
// the order the file system gives them. Links to directories are listed but
// not followed. Nothing when the directory cannot be read.
std::optional<std::vector<std::string>> enumerateDirectory(const std::string& directory);
// Replaces the file with exactly these bytes, or leaves it untouched: the
// bytes go to a temporary file in the same directory, flushed, then renamed.
void writeFileAtomically(const std::string& path, std::string_view bytes);
// Writes the bytes in place (created or truncated), not atomically.
void writeFile(const std::string& path, std::string_view bytes);
// The whole file.
std::string readFile(const std::string& path);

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
// Canonical composition (NFC) of valid UTF-8; other bytes come back as they are.
std::string toNfc(std::string_view text);

}  // namespace lexiren::host
