// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/login_guard.h"

#include <algorithm>

#include "platform/network.h"

namespace morvalen::nntpd {
namespace {

// Past this many addresses the old records are swept out, so that a flood
// of addresses cannot grow the map without end.
constexpr size_t kSweepAt = 4096;

}  // namespace

LoginGuard::LoginGuard(LoginRules rules, std::function<int64_t()> clock)
    : rules_(rules), clock_(clock ? std::move(clock) : std::function<int64_t()>(platform::monotonic_ms)) {}

// The sweep runs before the lookup, so it cannot erase the entry whose reference is returned. An
// unknown address gets an empty record here, even when only its delay is asked for. The caller
// holds mutex_ for as long as it uses the reference.
LoginGuard::Record& LoginGuard::record_of(const std::string& address, int64_t now) {
  if (records_.size() >= kSweepAt) {
    std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last_ms > rules_.forget_after_ms; });
  }
  Record& record = records_[address];
  if (record.failures > 0 && now - record.last_ms > rules_.forget_after_ms) record = Record();
  return record;
}

int LoginGuard::delay_ms(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Record& record = record_of(address, clock_());
  // With the default rules the third failure gives 0 here and a wait of 1000 ms, the fourth 2000,
  // the seventh and later 16000.
  const int beyond = record.failures - rules_.free_failures;
  if (beyond < 0) return 0;
  int64_t delay = rules_.first_delay_ms;
  // Stopping at the cap keeps a long run of failures from overflowing the doubling.
  for (int i = 0; i < beyond && delay < rules_.max_delay_ms; ++i) delay *= 2;
  return static_cast<int>(std::min<int64_t>(delay, rules_.max_delay_ms));
}

bool LoginGuard::record_failure(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  Record& record = record_of(address, now);
  ++record.failures;
  record.last_ms = now;
  // Equal, not at least: later failures of the same run return false.
  return record.failures == rules_.free_failures;
}

void LoginGuard::record_success(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(address);
}

}  // namespace morvalen::nntpd
