// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_errors.h"


namespace morvalen::msgdir {

// Turns the error numbers 201, 202, 204 and 205 into fixed English sentences; the results are
// string literals, so a caller may keep the pointer but must not free it.
const char* error_text(uint16_t error) {
  switch (error) {
    case kMsgDirNumbersExhausted: return "the next message number would lie above 65535";
    case kMsgDirMessageGone:
      return "the message read is no longer in the directory (deleted, or replaced by another)";
    case kMsgDirCannotChange:
      return "the header cannot hold that change (zones and points are control lines of the text; "
             "numbers are 16-bit)";
    case kMsgDirNotAMessage:
      return "a file under a message number is shorter than the 190-byte header: not a message";
    // 203 ends here too, as no case covers it.
    default: return nullptr;
  }
}

}  // namespace morvalen::msgdir
