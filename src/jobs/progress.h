// A batch's progress for a person at a terminal: one line on standard error,
// redrawn in place, and cleared at the end. Programs reading the output never
// see it: it is drawn only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace lexiren {

class ProgressLine {
 public:
  // Draws on `terminal`, `width` columns wide; draws nothing when it is null.
  ProgressLine(std::ostream* terminal, int width, std::size_t total);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "3/500 images, 2.4 images/s, 3m 25s left: scans/a.png": `done`
  // images are read and `path` is being read.
  void show(std::size_t done, const std::string& path);
  // Takes the line away, so that other output starts on a clean line.
  void clear();

 private:
  std::ostream* terminal_;
  int width_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool drawn_ = false;
};

}  // namespace lexiren
