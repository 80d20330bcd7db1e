// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_errors.h"

#include "msgbase/jam/jam_engine.h"

namespace morvalen::jam {

// Maps each JAM error number to a fixed English sentence through one switch. The results are
// string literals, so callers never free them, but must test for null before building a string
// from one.
const char* error_text(uint16_t error) {
  switch (error) {
    case kJamLockFailed: return "access denied, sharing conflict or the base lock not had";
    case kJamShortRead: return "the .jhr file is shorter than its 1024-byte base header";
    // set_last_read also returns this number for a key outside 0 to UINT32_MAX.
    case kJamDamagedRecord: return "an offset or length in the base lies out of range";
    case kJamNoMemory: return "not enough memory";
    case kJamKludgeTooLong: return "a control line longer than the 255 bytes JAM allows";
    case kJamMessageChanged: return "the message was deleted or changed by another program since it was read";
    case kJamNotJam: return "the .jhr file does not begin with the JAM signature";
    case kJamCannotChange: return "JAM cannot change that field in place";
    default: return nullptr;
  }
}

}  // namespace morvalen::jam
