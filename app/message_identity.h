// SPDX-License-Identifier: MIT
// What tells one message of an area from another beyond its number:
// writers such as *.MSG tossers give a new message the number that a
// deleted one had, so a number alone cannot say whether the message under
// it is still the one seen before. The identity is a digest of what a
// message keeps for life: its stored number, names, subject, date, time,
// addresses and the start of its text. Attributes and reply links are
// left out, since this program and reply linkers change them.
//
// Markers and work files of earlier runs name messages by these digests,
// so they are made of exactly what those runs digested: the interface's
// date and time texts (the time in the form the format's rules name) and
// the text bytes as get_char gave them one by one, the 0 of the read that
// found nothing left included where the format's text ends that way.
#ifndef MORVALEN_APP_MESSAGE_IDENTITY_H_
#define MORVALEN_APP_MESSAGE_IDENTITY_H_

#include <string>
#include <string_view>

#include "msgbase/core/engine.h"

namespace morvalen::notifier {

// Sixteen lower-case hexadecimal digits, for the message with `header`
// whose text a cursor's read_text gave as `text` (StoredText::bytes), in a
// base of the format whose rules are `rules`.
std::string message_identity(const Header& header, const FormatRules& rules, std::string_view text);

// The same without the stored number: what names a mail's work file and
// delivery record. A pack that renumbers the base (or a *.MSG renumber)
// must not make a mail that a killed run delivered look new. Two messages
// that agree in all of it are copies of one mail; a record then stands for
// one of them, and the other is delivered as a copy of its own.
std::string mail_identity(const Header& header, const FormatRules& rules, std::string_view text);

// The identity of the message `cursor` stands on, its text read for it.
std::string message_identity(Cursor& cursor, const FormatRules& rules);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_MESSAGE_IDENTITY_H_
