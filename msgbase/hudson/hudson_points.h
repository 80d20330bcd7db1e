// SPDX-License-Identifier: MIT
// Points of a Hudson message. The header has no room for them: the writer
// of a message from or to a point puts them into the text as the control
// lines 0x01 "FMPT n" (origin) and 0x01 "TOPT n" (destination), and the
// reader takes them from there.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_

#include <cstdint>
#include <string_view>

namespace morvalen::hudson {

struct MessagePoints {
  uint16_t orig = 0;
  uint16_t dest = 0;
};

// The points named by the FMPT and TOPT control lines of `text` (lines end
// at CR; LF and soft CR are ignored as in every line of the text). A
// control line is one whose first character is 0x01; the keyword is
// compared without regard to case and its value is the word after it,
// taken only when it is a decimal number from 0 to 65535. The last line of
// each kind wins; a point without a line is 0.
MessagePoints points_in_text(std::string_view text);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_POINTS_H_
