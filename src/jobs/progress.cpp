#include "jobs/progress.h"

#include <cmath>
#include <cstdio>

#include "host/host.h"

namespace lexiren {

namespace {

// Keeps the end of the text (a path's file name matters most) within
// `columns` display columns, marking the cut with "...".
std::string keepingTheEnd(const std::string& text, std::size_t columns) {
  if (host::displayColumns(text) <= columns) return text;
  const std::vector<std::string> characters = host::utf8Characters(text);
  std::string kept;
  std::size_t used = 3;
  for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
    const std::size_t width = host::displayColumns(*character);
    if (used + width > columns) break;
    kept.insert(0, *character);
    used += width;
  }
  return "..." + kept;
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

ProgressLine::ProgressLine(std::ostream* terminal, std::function<int()> width, std::size_t total)
    : terminal_(total > 0 ? terminal : nullptr), width_(std::move(width)), total_(total) {}

void ProgressLine::show(std::size_t done, const std::string& path) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (done >= 1 && !firstDone_) firstDone_ = now;
  const std::string count = std::to_string(done) + "/" + std::to_string(total_);
  std::string line = count + " images";
  const double elapsed = firstDone_ ? std::chrono::duration<double>(now - *firstDone_).count() : 0;
  if (done >= kFirstEstimate && elapsed > 0) {
    const double rate = static_cast<double>(done - 1) / elapsed;
    char shown[32];
    std::snprintf(shown, sizeof shown, rate >= 10 ? "%.0f" : "%.1f", rate);
    line += std::string(", ") + shown + " images/s, " + shortDuration(static_cast<double>(total_ - done) / rate) + " left";
  }
  // One column stays free: a line that fills the last one wraps on some
  // terminals. The path shows when a useful part of it fits; on a narrower
  // terminal the line gives up the rate, then the word, then the count,
  // rather than a number cut short.
  constexpr std::size_t kShortestPath = 12;
  const int width = width_ ? width_() : 0;
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width) - 1 : 79;
  const std::size_t used = host::displayColumns(line) + 2;
  if (used + kShortestPath <= room) {
    line += ": " + keepingTheEnd(host::escapedForReport(path, '\0'), room - used);
  } else {
    for (const std::string& shorter : {line, count + " images", count, std::string()}) {
      line = shorter;
      if (line.size() <= room) break;
    }
  }
  *terminal_ << '\r' << line << "\x1b[K" << std::flush;
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!terminal_ || !drawn_) return;
  *terminal_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

}  // namespace lexiren
