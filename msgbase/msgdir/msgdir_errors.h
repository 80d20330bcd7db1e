// SPDX-License-Identifier: MIT
// The meanings of MsgDir's own error numbers, for people.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_

#include <cstdint>

namespace morvalen {

// The format's own error numbers.
// The next number would lie above 65535, where no reader of this format
// would see the message.
inline constexpr uint16_t kMsgDirNumbersExhausted = 201;
// An update or delete of a message that is in the directory no more
// (deleted, or its file replaced by a different message since).
inline constexpr uint16_t kMsgDirMessageGone = 202;
// An update the header cannot hold (a zone or point, which live in control
// lines of the text, or a number above 65535).
inline constexpr uint16_t kMsgDirCannotChange = 204;
// A file under a message number that is shorter than the 190-byte header:
// not a message.
inline constexpr uint16_t kMsgDirNotAMessage = 205;

}  // namespace morvalen

namespace morvalen::msgdir {

// The text of a number MsgDir gives its own meaning, or null for the shared
// numbers (msgbase/error_text.h).
const char* error_text(uint16_t error);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_ERRORS_H_
