// A batch's progress for a person at a terminal: one line on standard error,
// redrawn in place, and cleared at the end. Programs reading the output never
// see it: it is drawn only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace lexiren {

class ProgressLine {
 public:
  // Draws on `terminal`, as many columns wide as `width` says at each
  // redraw (the terminal may be resized); draws nothing when it is null.
  ProgressLine(std::ostream* terminal, std::function<int()> width, std::size_t total);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "3/500 images, 2.4 images/s, 3m 25s left: scans/a.png": `done`
  // images are read and `path` is being read. The rate and the time left
  // show once a few images are read.
  void show(std::size_t done, const std::string& path);
  // Takes the line away, so that other output starts on a clean line.
  void clear();

  // The images read before the rate is told: the first one, which also
  // loads the networks, is not counted in it.
  static constexpr std::size_t kFirstEstimate = 3;

 private:
  std::ostream* terminal_;
  std::function<int()> width_;
  std::size_t total_;
  std::optional<std::chrono::steady_clock::time_point> firstDone_;
  bool drawn_ = false;
};

}  // namespace lexiren
