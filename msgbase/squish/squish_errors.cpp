// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_errors.h"

#include "msgbase/squish/squish_base.h"

namespace morvalen::squish {

const char* error_text(uint16_t error) {
  switch (error) {
    // Both the missing index and a short frame read are 100.
    case kSquishIndexUnavailable:
      return "the index file cannot be opened, or a frame holds fewer bytes than it says";
    case kSquishDataFileOpen: return "the base is already open";
    case kSquishIndexSeekFailed: return "a seek in the index file failed";
    case kSquishNoIndexTable: return "the index could not be loaded";
    case kSquishHeaderTooLong: return "the base header is longer than 356 bytes";
    case kSquishBadFrameOffset: return "a frame link points outside the data file";
    case kSquishMessageGone:
      return "the message is no longer in the base as it was read (deleted or changed meanwhile)";
    default: return nullptr;
  }
}

}  // namespace morvalen::squish
