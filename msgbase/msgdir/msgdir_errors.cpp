// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_errors.h"

#include "msgbase/msgdir/msgdir_base.h"

namespace morvalen::msgdir {

const char* error_text(uint16_t error) {
  switch (error) {
    case kMsgDirNoSuchMessage: return "the message file does not exist";
    case kMsgDirNumbersExhausted: return "the next message number would lie above 65535";
    case kMsgDirMessageGone:
      return "the message read is no longer in the directory (deleted, or replaced by another)";
    case kMsgDirNotLoaded: return "no message was read under the current number";
    default: return nullptr;
  }
}

}  // namespace morvalen::msgdir
