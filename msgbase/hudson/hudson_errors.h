// SPDX-License-Identifier: MIT
// The meanings of Hudson's own error numbers, for people.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_ERRORS_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_ERRORS_H_

#include <cstdint>

namespace morvalen::hudson {

// The text of a number Hudson gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_ERRORS_H_
