#include "jobs/progress.h"

#include <cmath>
#include <cstdio>

#include "host/host.h"

namespace lexiren {

namespace {

// Keeps the end of the text (a path's file name matters most) within
// `columns` characters, marking the cut with "...".
std::string keepingTheEnd(const std::string& text, std::size_t columns) {
  const std::vector<std::string> characters = host::utf8Characters(text);
  if (characters.size() <= columns) return text;
  std::string kept = "...";
  for (std::size_t i = characters.size() - (columns - 3); i < characters.size(); ++i) kept += characters[i];
  return kept;
}

// "3m 25s", "1h 02m", "12s".
std::string shortDuration(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ldh %02ldm", total / 3600, total % 3600 / 60);
  else if (total >= 60)
    std::snprintf(text, sizeof text, "%ldm %02lds", total / 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lds", total);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream* terminal, int width, std::size_t total)
    : terminal_(total > 0 ? terminal : nullptr), width_(width), total_(total) {}

void ProgressLine::show(std::size_t done, const std::string& path) {
  if (!terminal_) return;
  std::string line = std::to_string(done) + "/" + std::to_string(total_) + " images";
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (done > 0 && elapsed > 0) {
    const double rate = done / elapsed;
    char shown[32];
    std::snprintf(shown, sizeof shown, rate >= 10 ? "%.0f" : "%.1f", rate);
    line += std::string(", ") + shown + " images/s, " + shortDuration((total_ - done) / rate) + " left";
  }
  // One column stays free: a line that fills the last one wraps on some
  // terminals. The path shows when a useful part of it fits.
  constexpr std::size_t kShortestPath = 12;
  const std::size_t used = host::utf8Characters(line).size() + 2;
  const std::size_t room = width_ > 1 ? static_cast<std::size_t>(width_) - 1 : 79;
  if (used + kShortestPath <= room) line += ": " + keepingTheEnd(host::escapedForReport(path, '\0'), room - used);
  *terminal_ << '\r' << line << "\x1b[K" << std::flush;
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!terminal_ || !drawn_) return;
  *terminal_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

}  // namespace lexiren
