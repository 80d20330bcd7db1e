// SPDX-License-Identifier: MIT
#include "app/mail_text.h"

#include "msgbase/core/message_text.h"

namespace morvalen::notifier {
namespace {

bool begins_with_blank(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

}  // namespace

MailText split_mail_text(std::string_view text) {
  MailText mail;
  DisplayLineReader lines{text};
  // A read that found nothing left gives an empty, wrapped line: the text
  // has ended without a line of its own. A last line without a CR counts.
  auto ended = [&](const std::string& line) { return lines.ended && line.empty() && lines.wrapped; };
  bool in_body = false;
  std::string pieces;  // of a header line the line width cut
  while (!in_body && !lines.ended) {
    std::string line = lines.next_line(kLineWidth);
    if (lines.wrapped && !lines.ended) {
      pieces += line;
      continue;
    }
    line = pieces + line;
    pieces.clear();
    if (ended(line)) break;
    if (line.empty()) {
      in_body = true;
      mail.body = "\r\n";
    } else if (begins_with_blank(line) && !mail.header_lines.empty()) {
      // Unfolded: the line break and the blanks that open the continuation
      // become one space, which the word rules of the sender need (they
      // drop a TAB rather than read it as a space).
      size_t rest = line.find_first_not_of(" \t");
      if (rest != std::string::npos) {
        std::string& unfolded = mail.header_lines.back();
        unfolded += ' ';
        unfolded.append(line, rest, std::string::npos);
      }
    } else {
      mail.header_lines.push_back(line);
    }
  }
  while (in_body && !lines.ended) {
    std::string line = lines.next_line(kLineWidth);
    if (ended(line)) break;
    if (line.empty() || line[0] != kControlMark) mail.body += line + "\r\n";
  }
  return mail;
}

}  // namespace morvalen::notifier
