// SPDX-License-Identifier: MIT
// The notifier's own text utilities. Their rules (which bytes count as
// control characters, how double quotes group words, how numbers are
// padded) decide how configuration lines and message lines are understood,
// so they are kept apart from the message-base layer's text operations.
// Texts are byte strings; results are new texts.
#ifndef MORVALEN_APP_NOTIFIER_TEXT_H_
#define MORVALEN_APP_NOTIFIER_TEXT_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace morvalen::notifier {

// Longest text the notifier keeps; longer results are cut.
inline constexpr size_t kMaxText = 255;

// Only the letters a to z change; bytes 0x80 to 0xFF stay as they are.
std::string upcase_text(const std::string& text);

// Decimal, '-' for negative numbers, no leading zeros or spaces.
std::string long_to_text(int32_t number);

// long_to_text with `fill` put in front until the text is at least `width`
// (at most 20) long. A longer number is not cut.
std::string padded_number(int32_t number, uint8_t width, char fill);

// Every space removed, wherever it stands.
std::string strip_spaces(const std::string& text);

// The decimal number (optional sign) in the text once every space is
// removed; 0 for an empty text, anything that is not a number, or a number
// outside the signed 32-bit range.
int32_t text_to_long(const std::string& text);

// Two digits for numbers below 10 (7 gives "07"), long_to_text otherwise.
std::string two_digit_text(uint16_t number);

// Every run of two or more spaces becomes one space.
std::string squeeze_spaces(const std::string& text);

// Bytes 0x00 to 0x1F and 0x7F removed (a TAB disappears, it does not become
// a space), then leading and trailing spaces removed.
std::string clean_line(const std::string& text);

// The first word of the cleaned text: the characters before the first
// space, or, when the text begins with a double quote, the characters up to
// the next double quote (at least one is always taken).
std::string first_word(const std::string& text);

// Word n (from 1) of the text. Words are separated by spaces; a stretch
// between two double quotes belongs to the word it stands in. A word that
// begins with a double quote is given without its quotes. Empty when the
// text has fewer words, and for n = 0. A double quote without a partner
// runs to the end of the text. The text may be of any length (a mail header
// line can be far longer than 255 characters), and so may the word.
std::string word_of(const std::string& text, uint8_t n);

// The text as it may be shown on a terminal or written to the log: every
// control byte (0x00 to 0x1F, 0x7F) and every C1 control (0x80 to 0x9F,
// alone or encoded in UTF-8 as C2 80 to C2 9F) is written as a visible
// escape \xHH, so that mail text cannot move the cursor, retitle a
// terminal or hide log lines. Other bytes, including UTF-8 letters and
// the letters of the DOS code pages above 0x9F, stay as they are.
std::string visible_text(const std::string& text);

// "Mmm DD HH:MM:SS" of the given local time (no year), and of now.
std::string log_time_stamp(const platform::LocalTime& time);
std::string log_time_stamp();

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_NOTIFIER_TEXT_H_
