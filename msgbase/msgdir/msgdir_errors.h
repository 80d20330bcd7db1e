// SPDX-License-Identifier: MIT
// The meanings of MsgDir's own error numbers, for people.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_

#include <cstdint>

namespace morvalen::msgdir {

// The text of a number MsgDir gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_
