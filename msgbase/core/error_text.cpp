// SPDX-License-Identifier: MIT
#include "msgbase/core/error_text.h"

#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "platform/platform.h"

namespace morvalen {

// Turns an error number into a fixed English text through one switch, which describe_file_error
// wraps into a whole message. The texts are string literals, so the pointer stays valid and nobody
// frees it. The case numbers must all differ, or the switch does not compile.
const char* shared_error_text(uint16_t error) {
  switch (error) {
    case platform::kOk: return "no error";
    case platform::kNoLockService: return "record locking is not available";
    case platform::kFileNotFound: return "file not found";
    case platform::kPathNotFound: return "path not found";
    case platform::kTooManyOpenFiles: return "too many open files";
    case platform::kAccessDenied: return "access denied or sharing conflict";
    case platform::kInvalidHandle: return "invalid handle";
    case platform::kNoMoreFiles: return "no more files";
    case platform::kGeneralFailure: return "general failure";
    case platform::kLockViolation: return "lock violation: another process holds the region";
    case platform::kFileExists: return "file exists";
    case platform::kDiskFull: return "disk full or short write";
    case kErrorNoName: return "file has no name";
    case kErrorNotOpen: return "file not open";
    case FILE_MISSING: return "file missing";
    case kErrorTextTooLong: return "the text is longer than this base can hold; nothing was stored";
    case kErrorNulInText: return "the text holds a NUL byte, where a text of this format ends";
    default: return nullptr;
  }
}

std::string describe_file_error(uint16_t error) {
  const char* text = shared_error_text(error);
  // The null answer has to be replaced before the strings are joined, because adding a null char
  // pointer to a std::string is undefined. Number 5, for example, gives "error 5 (access denied or
  // sharing conflict)".
  return "error " + std::to_string(error) + " (" + (text != nullptr ? text : kUnknownErrorText) + ")";
}

}  // namespace morvalen
