/*
 * Turns a message-base error number into one line of text that shows the number beside a short
 * phrase for it, so a number without a phrase of its own can still be read off: 7 gives "error 7
 * (unknown error)".
 */
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {
namespace {

// Every branch returns a string literal, so the result is never null and stays valid for the whole
// run; describe_error can append it without a check.
const char* error_meaning(uint16_t error) {
  switch (error) {
    case 0:
      return "no error";
    case 1:
      return "invalid function";
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied or sharing conflict";
    case 6:
      return "invalid handle";
    case 18:
      return "no more files";
    case 31:
      return "general failure";
    case 33:
      return "lock violation";
    case 80:
      return "file exists";
    case 100:
      return "file shorter than its records";
    case 101:
      return "disk full or short write";
    case 102:
      return "file has no name";
    case 103:
      return "file not open";
    case 176:
      return "base is already open";
    case 300:
      return "seek failed in the index";
    case 999:
      return "index not loaded";
    case 1001:
      return "base header too long";
    case 1003:
      return "message too long for the base's format";
    case 8888:
      return "file missing";
    default:
      return "unknown error";
  }
}

}  // namespace

std::string describe_error(uint16_t error) {
  return "error " + std::to_string(error) + " (" + error_meaning(error) + ")";
}

}  // namespace morvalen::mbtool
