// SPDX-License-Identifier: MIT
#include "tools/mbtool/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace morvalen::mbtool {

// Draws a one-line progress counter on standard error and wipes it again. start sets the phase and
// its clock, step decides by the time since the last frame whether draw runs, and finish blanks
// the line. drawn_width_ links them: it tells the next frame, or finish, how many columns to
// cover. It outlives a change of phase, so the first frame of a new phase also covers the last one
// of the old.
Progress::Progress(bool quiet) : shown_(!quiet && platform::stderr_is_terminal()) {}

void Progress::start(const std::string& phase, int64_t total, const std::string& unit) {
  phase_ = phase;
  unit_ = unit;
  total_ = total;
  started_ = std::chrono::steady_clock::now();
  // The first frame of a phase waits a full interval: a short command
  // draws nothing.
  last_frame_ = started_;
}

void Progress::step(int64_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_frame_ < kRedrawInterval) return;
  draw(done, now);
}

void Progress::draw(int64_t done, std::chrono::steady_clock::time_point now) {
  last_frame_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const long long rate =
      seconds > 0 ? static_cast<long long>(static_cast<double>(done) / seconds) : 0;
  char line[160];
  int width = total_ > 0 ? std::snprintf(line, sizeof line, "%s %lld/%lld %s, %lld/s",
                                         phase_.c_str(), static_cast<long long>(done),
                                         static_cast<long long>(total_), unit_.c_str(), rate)
                         : std::snprintf(line, sizeof line, "%s %lld %s, %lld/s", phase_.c_str(),
                                         static_cast<long long>(done), unit_.c_str(), rate);
  if (width < 0) return;
  // snprintf returns the length it wanted, which can exceed the buffer; at most 159 characters are
  // really in line.
  const size_t length = std::min(static_cast<size_t>(width), sizeof line - 1);
  // Spaces cover what a longer earlier frame left.
  const size_t pad = drawn_width_ > length ? drawn_width_ - length : 0;
  std::fprintf(stderr, "\r%s%*s", line, static_cast<int>(pad), "");
  std::fflush(stderr);
  drawn_width_ = length;
}

void Progress::finish() {
  // A width of 0 means nothing is on screen, so a second finish, or the destructor after one,
  // prints nothing.
  if (!shown_ || drawn_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
  std::fflush(stderr);
  drawn_width_ = 0;
}

}  // namespace morvalen::mbtool
