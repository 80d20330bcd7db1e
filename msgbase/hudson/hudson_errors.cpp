// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_errors.h"

#include "msgbase/hudson/hudson_engine.h"

namespace morvalen::hudson {

// Maps an error number that has its own Hudson meaning to an English sentence for people. Every
// text is a string literal, so the caller never frees it; a number without a case gives null,
// which must be tested for before printing.
const char* error_text(uint16_t error) {
  switch (error) {
    case kErrorInfoUnreadable: return "the info record (msginfo.bbs) cannot be read";
    case kErrorLockFailed: return "access denied, sharing conflict or the base lock not had";
    case kErrorTextFileFull: return "the text file (msgtxt.bbs) has no room left";
    case kErrorInconsistent: return "the base files do not agree (run mbtool check)";
    // The two literals join into one string, and the blank ending the first keeps "H" and "(as"
    // apart.
    case kErrorBadBoard: return "no board number 001 to 200 in the three characters after H "
                                 "(as in H001/var/fido/hudson)";
    case kErrorNumbersExhausted: return "no message number is left to give out";
    case kErrorMessageGone:
      return "the message is not in the base any more (deleted, or renumbered by a pack, since it "
             "was read); nothing was changed";
    default: return nullptr;
  }
}

}  // namespace morvalen::hudson
