// SPDX-License-Identifier: MIT
// The meanings of Ezycom's own error numbers, for people.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_ERRORS_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_ERRORS_H_

#include <cstdint>

namespace morvalen::ezycom {

// The text of a number Ezycom gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_ERRORS_H_
