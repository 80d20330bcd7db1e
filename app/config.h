// SPDX-License-Identifier: MIT
// The configuration file: which area to scan (MSGAREAID), which recipients
// to watch with the one sender address accepted for each (AREA name
// address), and the switches DEBUG and READALL. It is validated once at
// start-up and read again from the start for every lookup, so nothing of
// the AREA lines is held in memory and an edit takes effect at once.
#ifndef MORVALEN_APP_CONFIG_H_
#define MORVALEN_APP_CONFIG_H_

#include <string>
#include <vector>

namespace morvalen::notifier {

// At most this many characters of MSGAREAID are kept.
inline constexpr size_t kMaxAreaIdLength = 128;

// Reads the file named by config_path and sets area_id, debug_mode and
// read_all. Ends the run with exit code 99 when the file is missing, holds
// an unknown keyword, or has no AREA line.
void load_config();

// True when an AREA line names `name` (letter case ignored).
bool is_configured_recipient(const std::string& name);

// The recipient names of every AREA line that names one, upper-cased, in
// the order of the file (a name given twice comes twice).
std::vector<std::string> configured_recipients();

// The sender address of the last AREA line naming `name`, as written;
// empty when there is none.
std::string recipient_address(const std::string& name);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_CONFIG_H_
