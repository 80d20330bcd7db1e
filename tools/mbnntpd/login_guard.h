// SPDX-License-Identifier: MIT
// Slowing down password guessing. Each address gets a few failed logins
// free; after that every further attempt from it waits before its password
// is even checked, twice as long each time up to a cap, until the address
// has been quiet for a while or logs in. The session closes a connection
// after a few failures of its own, so a guesser must reconnect and wait.
// One guard is shared by every connection of a listening server (safe from
// any thread); under inetd each process has its own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace morvalen::nntpd {

struct LoginRules {
  int free_failures = 3;       // per address, before attempts wait
  int first_delay_ms = 1000;   // the wait after them, doubling
  int max_delay_ms = 16000;
  int64_t forget_after_ms = 15 * 60 * 1000;  // quiet this long: a fresh start
};

class LoginGuard {
 public:
  // `clock` gives milliseconds (platform::monotonic_ms; tests pass their own).
  explicit LoginGuard(LoginRules rules = LoginRules(), std::function<int64_t()> clock = nullptr);

  // How long an attempt from `address` must wait before it is checked.
  int delay_ms(const std::string& address);
  // Notes a failed attempt; true when it begins a burst of them (the
  // moment attempts start to wait), which is the one to log.
  bool record_failure(const std::string& address);
  // A login that worked: the address starts afresh.
  void record_success(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    int64_t last_ms = 0;
  };
  // The record of `address`, forgotten first when it is old. Under mutex_.
  Record& record_of(const std::string& address, int64_t now);

  LoginRules rules_;
  std::function<int64_t()> clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace morvalen::nntpd
