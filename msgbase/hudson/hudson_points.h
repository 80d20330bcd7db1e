// SPDX-License-Identifier: MIT
// The addresses of a Hudson message. The header keeps the net and node of
// each address and the low 8 bits of its zone, and no point: the writer of
// a message from or to a point puts the points into the text as the control
// lines 0x01 "FMPT n" (origin) and 0x01 "TOPT n" (destination), and netmail
// carries the whole zones in the line 0x01 "INTL dest orig" (each
// zone:net/node). The reader takes them from there.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvalen/values.h"

namespace morvalen::hudson {

struct AddressLines {
  uint16_t orig_point = 0;
  uint16_t dest_point = 0;
  // The addresses of an INTL line, points 0, when it names two.
  std::optional<NetAddress> intl_dest;
  std::optional<NetAddress> intl_orig;
};

// The FMPT, TOPT and INTL control lines of `text` (lines end at CR; LF and
// soft CR are ignored as in every line of the text). A control line is one
// whose first character is 0x01; the keyword is compared without regard to
// case. FMPT and TOPT take the word after the keyword when it is a decimal
// number from 0 to 65535; INTL takes the two words after it when each is
// zone:net/node (a point after it is ignored). The last line of each kind
// wins; a point without a line is 0.
AddressLines address_lines_in_text(std::string_view text);

// The same over control lines without their 0x01, as a message holds them.
AddressLines address_lines_of(const std::vector<std::string>& control_lines);

// True for a control line (without 0x01) that is one of the three.
bool is_address_line(std::string_view line);

// The addresses as the message means them: the header's, with the points of
// the FMPT and TOPT lines, and the zone of the INTL line's address where
// that address has the header's net and node and a zone whose low 8 bits
// are the header's.
void complete_addresses(const AddressLines& lines, NetAddress* orig, NetAddress* dest);

// The control lines (without 0x01) that carry what the header cannot hold
// of these addresses, in the order other writers put them: INTL for
// netmail between two addresses (zone and net not 0) of which one has a
// zone beyond 8 bits, then FMPT and TOPT for points that are not 0. Mail
// the header holds whole gets no line, so that its text is what it has
// always been.
std::vector<std::string> address_lines_for(const NetAddress& orig, const NetAddress& dest,
                                           bool netmail);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_
