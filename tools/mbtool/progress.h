// SPDX-License-Identifier: MIT
// Progress of the long commands (copy, export, check) for the person at
// the terminal: one line on standard error, redrawn in place at most ten
// times a second, with the phase, the count, the total and the rate.
// Nothing at all when standard error is no terminal (a pipe, a file, a
// log) or with --quiet, so that scripts and logs get no frames.
#ifndef MORVALEN_TOOLS_MBTOOL_PROGRESS_H_
#define MORVALEN_TOOLS_MBTOOL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace morvalen::mbtool {

class Progress {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // Shown when standard error is a terminal, unless `quiet`.
  explicit Progress(bool quiet);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new phase ("copying", "verifying") of `total` items (0: unknown),
  // counted in `unit` ("messages", "KiB").
  void start(const std::string& phase, int64_t total, const std::string& unit = "messages");
  // The phase turns out to hold `total` items.
  void set_total(int64_t total) { total_ = total; }
  // `done` items of the phase are done; draws when the last frame is at
  // least kRedrawInterval old.
  void step(int64_t done);
  // Clears the line, so that what follows starts on a clean one.
  void finish();

 private:
  void draw(int64_t done, std::chrono::steady_clock::time_point now);

  bool shown_;
  std::string phase_;
  std::string unit_;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_frame_;
  size_t drawn_width_ = 0;  // characters of the line on the screen
};

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_PROGRESS_H_
