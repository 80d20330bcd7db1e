// SPDX-License-Identifier: MIT
// Small text operations of the message-base layer. Texts are byte strings;
// letter-case operations touch only the ASCII letters.
#ifndef MORVALEN_MSGBASE_CORE_TEXT_H_
#define MORVALEN_MSGBASE_CORE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen {

// Reads an optional sign and decimal digits, or "$" and hexadecimal digits,
// after trimming spaces. False for an empty text, any other character, or a
// value outside the signed 32-bit range.
bool parse_number(std::string_view text, int32_t* value);

// parse_number, or 0 when the text is not a number.
int32_t text_to_number(std::string_view text);
std::string number_to_text(int32_t value);

// The n-th word (from 1); words are runs of characters other than space, tab
// and ";". A word that follows a ";" is returned with the ";" in front.
std::string nth_word(std::string_view text, int n);

std::string pad_left(std::string_view text, char fill, size_t width);   // right-justified
std::string pad_right(std::string_view text, char fill, size_t width);  // left-justified
std::string upper_text(std::string_view text);
char lower_char(char c);
std::string trim_leading(std::string_view text, char c);
std::string trim_trailing(std::string_view text, char c);
std::string trim(std::string_view text, char c);
// The same as trim, as a view into `text` (no copy).
std::string_view trim_view(std::string_view text, char c);

// Ends a non-empty directory path with a separator. A path that already
// ends in "\" or "/" is left alone: either separates directories here.
void add_backslash(std::string& path);
std::string with_backslash(std::string path);

// The directory part of a path, with its last separator ("" when the path
// has none): where a file named by the path lives.
std::string parent_directory(const std::string& path);

// `name` in `directory`, joined with "/" unless the directory is empty or
// already ends in a separator.
std::string in_directory(const std::string& directory, const std::string& name);

// Fixed text fields: NUL-terminated text in a byte array of `size` bytes.
std::string fixed_to_text(const uint8_t* field, size_t size);
void text_to_fixed(std::string_view text, size_t size, uint8_t* field);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_TEXT_H_
