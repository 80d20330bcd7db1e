// SPDX-License-Identifier: MIT
// The server's log: connections, logins, posts and errors, one line each,
// to the configured LOGFILE, to syslog, or (neither configured) to
// standard error (to syslog when serving one connection for inetd). Passwords never reach it: callers log logins by name.
#pragma once

#include <mutex>
#include <string>

#include "platform/platform.h"

namespace morvalen::nntpd {

class ServerLog {
 public:
  ServerLog() = default;
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Where to log from now on; false (and `error`) when the file cannot be
  // opened, the old destination then staying.
  bool configure(const std::string& log_file, bool use_syslog, std::string* error);

  void info(const std::string& text) { write(false, text); }
  void error(const std::string& text) { write(true, text); }

 private:
  void write(bool is_error, const std::string& text);

  std::mutex mutex_;
  platform::Handle file_ = platform::kNoHandle;
  bool syslog_ = false;
};

}  // namespace morvalen::nntpd
