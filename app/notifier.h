// SPDX-License-Identifier: MIT
// The run of the notifier: banner, command line, configuration, scan, and
// the exit code.
#ifndef MORVALEN_APP_NOTIFIER_H_
#define MORVALEN_APP_NOTIFIER_H_

#include <string>
#include <vector>

namespace morvalen::notifier {

// At most this many characters of a /C path are kept.
inline constexpr size_t kMaxConfigPathLength = 99;

// /C or -C followed directly by the configuration path (letter case kept,
// the last one wins); /DEBUG or -DEBUG. Every other parameter is ignored.
void parse_command_line(const std::vector<std::string>& parameters);

// One whole run; the result is the process exit code: 0, 4 (area not
// opened), 98 (another run kept the working directory's lock), 99
// (configuration error) or the I/O error number of a fatal failure on one
// of the notifier's own files.
int run_notifier(const std::vector<std::string>& parameters);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_NOTIFIER_H_
