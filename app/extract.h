// SPDX-License-Identifier: MIT
// The extraction of one gated Internet mail: its body is written to a work
// file in the recipient's directory, the sender's address is taken from
// the REPLY-TO: or FROM: lines of the header block, and the message is
// accepted (the work file given the first free number, the message marked
// received, deleted unless debugging) when that address is the one
// configured for the recipient, or rejected as junk (the work file
// removed, the message left alone) when it is not.
//
// A numbered file therefore only ever appears whole, and only for accepted
// mail. The work file is named after the message's identity and keeps a
// second name (a hard link) until the message is marked received: a run
// killed in between leaves that trace, and the next run that meets the
// message finishes accepting it instead of writing it out a second time.
#ifndef MORVALEN_APP_EXTRACT_H_
#define MORVALEN_APP_EXTRACT_H_

#include <cstdint>
#include <string>

namespace morvalen::notifier {

// Width at which message text is wrapped into lines.
inline constexpr uint16_t kLineWidth = 78;

// Works on the current message of run_settings().area_base, whose header
// has been read and whose recipient is run_settings().recipient_name;
// `identity` is its message_identity, which the caller has at hand.
// True when the message was deleted from the base (accepted, not debugging).
bool extract_message(const std::string& identity);

// The work file of the message with `identity` for `recipient`: hidden (its
// name begins with a dot), so nothing that takes the numbered files takes
// it.
std::string work_file_path(const std::string& recipient, const std::string& identity);

// Removes the work files in the directories of the configured recipients:
// with `only_unfinished`, those a killed run left half-written (they carry
// no second name); otherwise every one, which after a whole scan are only
// traces of messages that are no longer waiting.
void remove_work_files(bool only_unfinished);

// The Internet address in a REPLY-TO: or FROM: line (the last word among
// words 2 to 20 holding an at sign, without the brackets around it), or
// empty. Logs the line it looks at.
std::string sender_address_of(const std::string& line);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_EXTRACT_H_
