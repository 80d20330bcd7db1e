// SPDX-License-Identifier: MIT
// The meanings of JAM's own error numbers (jam_engine.h), for people.
#ifndef MORVALEN_MSGBASE_JAM_JAM_ERRORS_H_
#define MORVALEN_MSGBASE_JAM_JAM_ERRORS_H_

#include <cstdint>

namespace morvalen::jam {

// The text of a number JAM gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::jam

#endif  // MORVALEN_MSGBASE_JAM_JAM_ERRORS_H_
