// SPDX-License-Identifier: MIT
// The messages of the benchmark: realistic gated netmail, made the same way
// for every base and for the packet, so that every program measured works
// on the same mail. Message i is a pure function of i and the settings.
#ifndef MORVALEN_BENCH_BENCH_MESSAGES_H_
#define MORVALEN_BENCH_BENCH_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/net_address.h"

namespace morvalen::bench {

struct MailSettings {
  double share_percent = 0.2;                 // share addressed to the recipient
  std::string recipient = "John Gate";
  std::string sender = "jgate@example.org";   // the recipient's accepted sender
  uint32_t seed = 1;
};

struct BenchMessage {
  std::string from;
  std::string to;
  std::string subject;
  NetAddress orig;
  NetAddress dest;
  uint16_t year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::vector<std::string> kludges;  // control lines, without the leading 0x01
  std::vector<std::string> lines;    // text lines, each stored with a CR after it
};

// The gateway that sends the mail and the node that receives it.
inline constexpr NetAddress kGatewayAddress{2, 5020, 1, 0};
inline constexpr NetAddress kOurAddress{2, 5020, 100, 0};

// True when message `index` (0-based) goes to the configured recipient.
bool addressed_to_recipient(const MailSettings& settings, uint32_t index);

BenchMessage make_message(const MailSettings& settings, uint32_t index);

}  // namespace morvalen::bench

#endif  // MORVALEN_BENCH_BENCH_MESSAGES_H_
