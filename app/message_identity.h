// SPDX-License-Identifier: MIT
// What tells one message of an area from another beyond its number:
// writers such as *.MSG tossers give a new message the number that a
// deleted one had, so a number alone cannot say whether the message under
// it is still the one seen before. The identity is a digest of what a
// message keeps for life: its stored number, names, subject, date, time,
// addresses and the start of its text. Attributes and reply links are
// left out, since this program and reply linkers change them.
#ifndef MORVALEN_APP_MESSAGE_IDENTITY_H_
#define MORVALEN_APP_MESSAGE_IDENTITY_H_

#include <string>
#include <string_view>

#include "msgbase/core/message_base.h"

namespace morvalen::notifier {

// Sixteen lower-case hexadecimal digits, for the current message of `base`
// after read_header, whose text get_char gave as `text` (RawText::bytes).
std::string message_identity(MessageBase& base, std::string_view text);

// The same without the stored number: what names a mail's work file and
// delivery record. A pack that renumbers the base (or a *.MSG renumber)
// must not make a mail that a killed run delivered look new. Two messages
// that agree in all of it are copies of one mail; a record then stands for
// one of them, and the other is delivered as a copy of its own.
std::string mail_identity(MessageBase& base, std::string_view text);

// The same where the text has not been read: reads the start of it.
std::string message_identity(MessageBase& base);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_MESSAGE_IDENTITY_H_
