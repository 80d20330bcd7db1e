// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_errors.h"

#include "msgbase/squish/squish_engine.h"

namespace morvalen::squish {

// Gives back string literals, which live as long as the program, so the caller must not free them
// and must test for null before making a std::string.
const char* error_text(uint16_t error) {
  switch (error) {
    // Both the missing index and a short frame read are 100.
    case kSquishIndexUnavailable:
      return "the index file cannot be opened, or a frame holds fewer bytes than it says";
    case kSquishDataFileOpen: return "the base is already open";
    case kSquishIndexSeekFailed: return "a seek in the index file failed";
    case kSquishNoIndexTable: return "the index could not be loaded";
    // The name tells half: a length below 132 belongs here too.
    case kSquishHeaderTooLong:
      return "the base header is not a Squish base header (its length is not 132 to 356 bytes)";
    case kSquishBadFrameOffset: return "a frame link points outside the data file";
    case kSquishMessageGone:
      return "the message is no longer in the base as it was read (deleted or changed meanwhile)";
    case kSquishNotASquishHeader:
      // Two causes share this number, so the text names both: a frame header length of 10, or a
      // first frame at offset 40.
      return "the base header is not a Squish base header (a frame header shorter than 28 bytes, "
             "or a chain starting inside the base header)";
    case kSquishDamagedIndex:
      // Can also come in mid-walk: unique numbers 1, 2, 1, 4 give two messages, then this.
      return "the index names frames the data file does not hold, or its unique numbers do not "
             "ascend";
    case kSquishBadControlLine: return "a control line holds a line end or a 0x01";
    case kSquishCannotChange: return "Squish cannot change that field in place";
    // A Squish number added without its own case ends here too, and looks like a shared one.
    default: return nullptr;
  }
}

}  // namespace morvalen::squish
