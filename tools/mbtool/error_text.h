// The meanings of the error numbers the message-base layer returns, for
// mbtool's "error N (meaning)" messages.
#ifndef MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_
#define MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_

#include <cstdint>
#include <string>

namespace morvalen::mbtool {

// "error 2 (file not found)"; numbers without a known meaning say so.
std::string describe_error(uint16_t error);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_
