// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_errors.h"

#include "msgbase/msgdir/msgdir_base.h"

namespace morvalen::msgdir {

// Hands back string literals, so the caller frees nothing but must test for null, which every
// number without a case gives.
const char* error_text(uint16_t error) {
  switch (error) {
    case kMsgDirNoSuchMessage: return "the message file does not exist";
    case kMsgDirNumbersExhausted: return "the next message number would lie above 65535";
    default: return nullptr;
  }
}

}  // namespace morvalen::msgdir
