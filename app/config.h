// SPDX-License-Identifier: MIT
// The configuration file: which area to scan (MSGAREAID), which recipients
// to watch with the one sender address accepted for each (AREA name
// address), and the switches DEBUG and READALL. It is read and validated
// once, at the start of the run, and the lookups answer from what was
// read then: a configuration edited or removed while a run goes on takes
// effect with the next run, and can no longer end a run half-way.
#ifndef MORVALEN_APP_CONFIG_H_
#define MORVALEN_APP_CONFIG_H_

#include <string>
#include <vector>

namespace morvalen::notifier {

// At most this many characters of MSGAREAID are kept.
inline constexpr size_t kMaxAreaIdLength = 128;

// Reads the file named by config_path and sets area_id, debug_mode,
// read_all and recipients. Ends the run with exit code 99 when the file is
// missing, holds an unknown keyword, or has no AREA line.
void load_config();

// True when an AREA line names `name` (letter case ignored).
bool is_configured_recipient(const std::string& name);

// The recipient names of every AREA line that names one, upper-cased, in
// the order of the file (a name given twice comes twice). An AREA line
// without a name names nobody: the name becomes the directory of the
// output files, and a message with an empty recipient field must not
// write them at the root of the file system.
std::vector<std::string> configured_recipients();

// The sender address of the last AREA line naming `name`, as written;
// empty when there is none.
std::string recipient_address(const std::string& name);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_CONFIG_H_
