// SPDX-License-Identifier: MIT
// The meanings of the error numbers every format shares: the DOS numbers
// the platform layer produces and the numbers of shared file access. A
// format's own numbers have their texts in that format's folder; the
// format catalog puts the two together (format_catalog.h).
#ifndef MORVALEN_MSGBASE_CORE_ERROR_TEXT_H_
#define MORVALEN_MSGBASE_CORE_ERROR_TEXT_H_

#include <cstdint>
#include <string>

namespace morvalen {

// The text of a shared number, or null when the number is not one.
const char* shared_error_text(uint16_t error);

// What is said of a number nobody gives a meaning.
inline constexpr char kUnknownErrorText[] = "unknown error";

// "error N (meaning)" for a shared number, such as a failed read of a file
// by name.
std::string describe_file_error(uint16_t error);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_ERROR_TEXT_H_
