// SPDX-License-Identifier: MIT
// Control lines ("kludges") as the Internet side reads them: the keyword
// and value of a line, and the zones and points that formats without room
// for them in their headers keep in FMPT, TOPT and INTL lines.
#ifndef MORVALEN_TOOLS_COMMON_CONTROL_LINES_H_
#define MORVALEN_TOOLS_COMMON_CONTROL_LINES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/net_address.h"

namespace morvalen::common {

// The keyword of a control line (a leading 0x01 is skipped): what stands
// before the first ":" or space. "MSGID" of "MSGID: 2:5020/1 1a2b3c4d".
std::string_view control_keyword(std::string_view line);
// The value after the keyword, its ":" and the spaces after it.
std::string_view control_value(std::string_view line);

// The value of the first line whose keyword is `keyword`, or nothing.
std::optional<std::string_view> control_value_of(const std::vector<std::string>& lines,
                                                 std::string_view keyword);

// Fills in what the header addresses lack from the control lines: a point
// from FMPT (origin) or TOPT (destination) when the address has none, a
// zone from INTL ("INTL dest orig") when it has none.
void complete_addresses(const std::vector<std::string>& lines, NetAddress* orig, NetAddress* dest);

}  // namespace morvalen::common

#endif  // MORVALEN_TOOLS_COMMON_CONTROL_LINES_H_
