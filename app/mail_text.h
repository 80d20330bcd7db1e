// SPDX-License-Identifier: MIT
// The text of one message as the notifier takes it: read from the base
// once (a cursor's read_text), and then split into lines there. Its
// identity, its header block and its body all come from that one reading.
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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::notifier {

// Width at which message text is wrapped into lines.
inline constexpr uint16_t kLineWidth = 78;

// A gated mail's text taken apart.
struct MailText {
  // The lines of the header block, whole and unfolded.
  std::vector<std::string> header_lines;
  // The body as the output file holds it: each line followed by CR LF,
  // beginning with the empty line that ends the header block. Empty when
  // the text has no empty line.
  std::string body;
};

// `text` is the stored text (StoredText::bytes).
MailText split_mail_text(std::string_view text);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_MAIL_TEXT_H_
