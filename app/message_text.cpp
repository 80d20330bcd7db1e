// SPDX-License-Identifier: MIT
#include "app/message_text.h"

#include <limits>

namespace morvalen::notifier {
namespace {

constexpr size_t kWholeLine = std::numeric_limits<size_t>::max();

bool begins_with_blank(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

}  // namespace

RawText read_raw_text(MessageBase& base) {
  RawText text;
  base.start_text();
  // get_char rather than blocks: the identity has always digested exactly
  // these bytes.
  while (!base.end_of_text()) text.bytes.push_back(static_cast<char>(base.get_char()));
  text.incomplete = base.text_incomplete();
  return text;
}

uint8_t TextLines::next_char() {
  if (position_ >= text_.size()) {
    at_end_ = true;
    return 0;
  }
  return static_cast<uint8_t>(text_[position_++]);
}

std::string TextLines::next(size_t max) {
  if (at_end_) return {};
  std::string line;
  bool done = false;
  size_t space_end = 0;  // length of the line up to and including its last space
  size_t after_space = position_;
  bool skip_one_space = wrapped_;
  wrapped_ = true;
  size_t before = position_;
  uint8_t c = next_char();
  while (!done && line.size() < max && !at_end_) {
    switch (c) {
      case 0x00:
      case kLineFeed:
      case kSoftLineEnd:
        break;
      case kCarriageReturn:
        done = true;
        wrapped_ = false;
        break;
      case ' ':
        if (line.empty() && skip_one_space) {
          skip_one_space = false;
        } else {
          line.push_back(' ');
          space_end = line.size();
          after_space = position_;
        }
        break;
      default:
        line.push_back(static_cast<char>(c));
    }
    if (!done) {
      before = position_;
      c = next_char();
    }
  }
  if (done || at_end_) return line;
  // The line is full and text remains.
  if (space_end == 0) {
    position_ = before;  // the character read but not kept comes again
  } else {
    line.resize(space_end);
    position_ = after_space;
  }
  return line;
}

MailText split_mail_text(std::string_view text) {
  MailText mail;
  TextLines lines(text);
  // A read that found nothing left gives an empty, wrapped line: the text
  // has ended without a line of its own. A last line without a CR counts.
  auto ended = [&](const std::string& line) { return lines.at_end() && line.empty() && lines.wrapped(); };
  bool in_body = false;
  while (!in_body && !lines.at_end()) {
    std::string line = lines.next(kWholeLine);
    if (ended(line)) break;
    if (line.empty()) {
      in_body = true;
      mail.body = "\r\n";
    } else if (begins_with_blank(line) && !mail.header_lines.empty()) {
      // Unfolded: the line break and the blanks that open the continuation
      // become one space, which the word rules of the sender need (they
      // drop a TAB rather than read it as a space).
      size_t rest = line.find_first_not_of(" \t");
      if (rest != std::string::npos) mail.header_lines.back() += " " + line.substr(rest);
    } else {
      mail.header_lines.push_back(line);
    }
  }
  while (in_body && !lines.at_end()) {
    std::string line = lines.next(kLineWidth);
    if (ended(line)) break;
    if (line.empty() || static_cast<uint8_t>(line[0]) != kControlLineMark) mail.body += line + "\r\n";
  }
  return mail;
}

}  // namespace morvalen::notifier
