// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_errors.h"

#include "msgbase/hudson/hudson_base.h"

namespace morvalen::hudson {

// Maps an error number to fixed text through one switch; the strings are literals, so the caller
// must not free them, and a number without a case gives null, which has to be tested before
// printing.
const char* error_text(uint16_t error) {
  switch (error) {
    case kErrorInfoUnreadable: return "the info record (msginfo.bbs) cannot be read";
    case kErrorLockFailed: return "access denied, sharing conflict or the base lock not had";
    case kErrorTextFileFull: return "the text file (msgtxt.bbs) has no room left";
    case kErrorInconsistent: return "the base files do not agree (run mbtool check)";
    case kErrorBadBoard: return "the board number is not within 1 to 200";
    case kErrorNumbersExhausted: return "no message number is left to give out";
    default: return nullptr;
  }
}

}  // namespace morvalen::hudson
