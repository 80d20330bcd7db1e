// SPDX-License-Identifier: MIT
#include "msgbase/core/message_base.h"

#include <cstdint>
#include <cstring>

namespace morvalen {

uint16_t refuse_nul_in_text(const uint8_t* text, size_t size) {
  return size > 0 && std::memchr(text, 0, size) != nullptr ? kErrorNulInText : 0;
}

// The formats that keep these defaults never ask for their results.
bool MessageBase::base_exists() { return false; }
bool MessageBase::lock_base() { return false; }
bool MessageBase::unlock_base() { return false; }
void MessageBase::set_cost(uint16_t) {}
uint16_t MessageBase::get_cost() { return 0; }
void MessageBase::set_echoed(bool) {}
int32_t MessageBase::get_message_number() { return get_stored_number(); }
bool MessageBase::line_was_wrapped() { return last_line_wrapped; }

// A format that can cut a text short says so itself.
bool MessageBase::text_incomplete() { return false; }

// The interface's header has no arrival date; formats that keep one say so.
bool MessageBase::get_arrived(DateTime*) { return false; }

// Splits the text at its line ends (CR, LF and the soft line end alike) and
// keeps the lines marked 0x01, without the mark.
std::vector<std::string> MessageBase::get_control_lines() {
  auto ends_line = [](uint8_t c) { return c == kCarriageReturn || c == kLineFeed || c == kSoftLineEnd || c == 0; };
  std::vector<std::string> lines;
  std::string line;
  bool at_line_start = true;
  bool in_control_line = false;
  uint8_t block[4096];
  start_text();
  for (size_t n; (n = get_text_block(block, sizeof block)) > 0;) {
    size_t i = 0;
    while (i < n) {
      if (!in_control_line) {
        // Outside a control line only a mark at the start of a line
        // matters: the block is searched for marks, not walked byte by
        // byte (most texts hold none past their first lines).
        const void* mark = std::memchr(block + i, kControlLineMark, n - i);
        if (mark == nullptr) {
          at_line_start = ends_line(block[n - 1]);
          break;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(mark) - block);
        const bool starts_line = at == i ? at_line_start : ends_line(block[at - 1]);
        at_line_start = false;
        i = at + 1;
        in_control_line = starts_line;
        continue;
      }
      const uint8_t c = block[i++];
      if (ends_line(c)) {
        lines.push_back(line);
        line.clear();
        in_control_line = false;
        at_line_start = true;
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
  }
  if (in_control_line) lines.push_back(line);
  start_text();
  return lines;
}

void MessageBase::put_string(const std::string& s) {
  for (char c : s) put_char(static_cast<uint8_t>(c));
}

void MessageBase::put_line(const std::string& s) {
  put_string(s);
  put_char(kCarriageReturn);
}

void MessageBase::put_kludge(const std::string& s) { put_line(s); }

size_t MessageBase::get_text_block(uint8_t* buffer, size_t capacity) {
  size_t delivered = 0;
  while (delivered < capacity && !end_of_text()) buffer[delivered++] = get_char();
  return delivered;
}

// The word-wrapping line reader. It relies on get_char returning 0 and
// end_of_text turning true only once no character is left, and on the text
// positions saving and restoring the read position exactly.
//
// A CR ends the line and is not stored; 0x00, LF and the soft line end 0x8D
// are dropped and do not count. A line that fills `max` is cut after its
// last space (or, without a space, at `max`), and what follows is read again
// by the next call; the next line then loses one leading space.
std::string MessageBase::get_line(uint16_t max) {
  if (end_of_text()) return {};
  std::string line;
  bool done = false;
  size_t space_end = 0;  // length of the line up to and including its last space
  int32_t after_space = get_text_position();
  bool skip_one_space = last_line_wrapped;
  last_line_wrapped = true;

  int32_t before = get_text_position();
  uint8_t ch = get_char();
  while (!done && line.size() < max && !end_of_text()) {
    switch (ch) {
      case 0x00:
      case kLineFeed:
      case kSoftLineEnd:
        break;
      case kCarriageReturn:
        done = true;
        last_line_wrapped = false;
        break;
      case ' ':
        if (line.empty() && skip_one_space) {
          skip_one_space = false;
        } else {
          line.push_back(' ');
          space_end = line.size();
          after_space = get_text_position();
        }
        break;
      default:
        line.push_back(static_cast<char>(ch));
    }
    if (!done) {
      before = get_text_position();
      ch = get_char();
    }
  }

  if (done || end_of_text()) return line;
  // The line is full and text remains.
  if (space_end == 0) {
    set_text_position(before);  // the character read but not stored comes again
  } else {
    line.resize(space_end);
    set_text_position(after_space);
  }
  return line;
}

bool seek_stored_number(MessageBase& base, int32_t number) {
  if (number <= 0) return false;
  base.seek_first(number);
  if (!base.seek_found()) return false;
  // Some formats take the stored number from the header itself.
  base.read_header();
  return base.get_stored_number() == number;
}

}  // namespace morvalen
