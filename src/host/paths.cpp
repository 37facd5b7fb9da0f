/*
 * Joins and splits "/" paths purely as text, and asks the system for the working directory and the
 * executable's folder. The splitting functions trim trailing slashes first, because the helpers
 * that find the last component and its dot expect a trimmed path.
 */
#include "host/host.h"

#include <system_error>

namespace lexiren::host {

namespace {

std::string withoutTrailingSlashes(const std::string& path) {
  // Stops at one character, so "/" and "//" both end as "/", and an empty path stays empty.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

// Where the last component of a path begins, trailing slashes ignored.
std::size_t lastComponentStart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The position of the dot that starts the last component's extension.
std::optional<std::size_t> extensionDot(const std::string& trimmed) {
  std::size_t start = lastComponentStart(trimmed);
  std::size_t dot = trimmed.rfind('.');
  // A dot at or before the start is a leading dot or belongs to a folder: in "a.d/file" the dot is
  // at 1 and the name starts at 4. In "a/b.txt" they are 3 and 2, so the extension is "txt".
  if (dot == std::string::npos || dot <= start || dot + 1 == trimmed.size()) return std::nullopt;
  return dot;
}

}  // namespace

std::string appendingPathComponent(const std::string& base, const std::string& component) {
  std::size_t first = component.find_first_not_of('/');
  std::string tail = first == std::string::npos ? std::string() : component.substr(first);
  std::string head = withoutTrailingSlashes(base);
  // An empty base keeps the result relative: "" and "/x" give "x".
  if (head.empty()) return tail;
  if (tail.empty()) return head;
  if (head == "/") return head + tail;
  return head + "/" + tail;
}

std::string lastPathComponent(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  // For "/" the last component would start past the end and come out empty.
  if (trimmed == "/") return trimmed;
  return trimmed.substr(lastComponentStart(trimmed));
}

std::string pathExtension(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  auto dot = extensionDot(trimmed);
  return dot ? trimmed.substr(*dot + 1) : std::string();
}

std::string deletingPathExtension(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  auto dot = extensionDot(trimmed);
  return dot ? trimmed.substr(0, *dot) : trimmed;
}

std::string currentDirectory() {
  std::error_code error;
  auto directory = std::filesystem::current_path(error);
  if (error) throw SystemError("Cannot determine the working directory: " + error.message());
  return directory.string();
}

std::filesystem::path executableDirectory() {
  // With an error code the call does not throw its own exception, so callers get a SystemError.
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw SystemError("Cannot locate the lexiren executable (/proc/self/exe): " + error.message());
  return executable.parent_path();
}

}  // namespace lexiren::host
