// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/server_log.h"

#include <cstdio>

#include "platform/network.h"

namespace morvalen::nntpd {

ServerLog::~ServerLog() {
  if (file_ != platform::kNoHandle) platform::close_file(file_);
}

bool ServerLog::configure(const std::string& log_file, bool use_syslog, std::string* error) {
  platform::Handle handle = platform::kNoHandle;
  if (!log_file.empty() && platform::open_or_create_file(log_file, &handle) != 0) {
    *error = "cannot open the log file " + log_file;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != platform::kNoHandle) platform::close_file(file_);
  file_ = handle;
  if (use_syslog && !syslog_) platform::open_system_log("mbnntpd");
  syslog_ = use_syslog;
  return true;
}

void ServerLog::write(bool is_error, const std::string& text) {
  // One line per entry, whatever a client put in the text.
  std::string clean;
  for (char c : text) clean += (static_cast<unsigned char>(c) < 32) ? ' ' : c;
  std::lock_guard<std::mutex> lock(mutex_);
  if (syslog_) platform::write_system_log(is_error, clean);
  if (file_ == platform::kNoHandle && syslog_) return;
  const platform::LocalTime t = platform::local_now();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string line = stamp + std::string(is_error ? "error: " : "") + clean + "\n";
  if (file_ == platform::kNoHandle) {
    std::fputs(line.c_str(), stderr);
    return;
  }
  // Appended at the end each time: another copy of the server (or a log
  // rotation's truncation) may have moved it.
  int64_t end = 0;
  uint32_t written = 0;
  platform::seek_file(file_, 0, platform::SeekFrom::kEnd, &end);
  platform::write_file(file_, line.data(), static_cast<uint32_t>(line.size()), &written);
}

}  // namespace morvalen::nntpd
