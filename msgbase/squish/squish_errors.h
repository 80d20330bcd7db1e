// SPDX-License-Identifier: MIT
// The meanings of Squish's own error numbers, for people.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_ERRORS_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_ERRORS_H_

#include <cstdint>

namespace morvalen::squish {

// The text of a number Squish gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::squish

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_ERRORS_H_
