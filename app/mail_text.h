// SPDX-License-Identifier: MIT
// The text of one message as the notifier takes it: read from the base
// once, into memory, and then split into lines there. Its identity, its
// header block and its body all come from that one reading.
//
// Lines are display lines by the interface's rule (DisplayLineReader). The
// header block is every line before the first empty line. Its lines are
// taken whole, however long (the pieces the line width cuts joined again),
// and unfolded as mail is (a line that begins with a space or a TAB
// continues the one before it), so that an address on a folded or very
// long From: line is still found. The body is everything from the first
// empty line on, wrapped at the notifier's line width, without control
// lines (those beginning with 0x01).
#ifndef MORVALEN_APP_MAIL_TEXT_H_
#define MORVALEN_APP_MAIL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/message_base.h"

namespace morvalen::notifier {

// Width at which message text is wrapped into lines.
inline constexpr uint16_t kLineWidth = 78;

// The current message's text, from its first character: every byte
// get_char gave while end_of_text was false. Formats end a text in one of
// two ways (end_of_text true with the last character, or only after a
// read that found nothing and gave 0); in the second that 0 is the last
// byte here. `incomplete` is the base's word that it could not deliver the
// text whole.
struct RawText {
  std::string bytes;
  bool incomplete = false;
  // The text itself, without the 0 of a read that found nothing left (a
  // NUL that ends a text is nothing the line rules would keep anyway).
  std::string_view text() const {
    std::string_view all(bytes);
    return !all.empty() && all.back() == '\0' ? all.substr(0, all.size() - 1) : all;
  }
};
RawText read_raw_text(MessageBase& base);

// A gated mail's text taken apart.
struct MailText {
  // The lines of the header block, whole and unfolded.
  std::vector<std::string> header_lines;
  // The body as the output file holds it: each line followed by CR LF,
  // beginning with the empty line that ends the header block. Empty when
  // the text has no empty line.
  std::string body;
};
MailText split_mail_text(std::string_view text);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_MAIL_TEXT_H_
