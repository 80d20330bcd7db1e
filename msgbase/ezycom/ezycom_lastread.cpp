// SPDX-License-Identifier: MIT
// EzycomEngine: the combined last-read file lastcomb.bbs. Each user's
// record holds a word per area; the word keeps the last-read number plus
// one, as other Ezycom programs write it, so a word of 0 is a user who has
// read nothing there.
#include <cstdint>
#include <string>

#include "msgbase/core/codec.h"
#include "msgbase/core/text.h"
#include "msgbase/ezycom/ezycom_engine.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr MessageKey kLargestLastRead = 0xFFFE;  // its word, plus one, fills 16 bits

std::string last_read_file() {
  // A copy: the setting is shared by every thread and only ever read.
  std::string directory = system_dir;
  add_backslash(directory);
  return directory + kLastReadFileName;
}

// The offset of the area's word for `user`; false when the word lies
// outside what a file offset can name.
bool last_read_offset(uint16_t area, const Layout& layout, int32_t user, int32_t* offset) {
  if (user < 0) return false;
  const int64_t at = int64_t{user} * user_record_size_in(layout) + last_read_word_offset(area);
  if (at > INT32_MAX) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

}  // namespace

// A missing file, or one that ends before the user's word, holds no
// last-read number for the user: 0.
Status EzycomEngine::last_read(int32_t user, MessageKey* key) {
  *key = 0;
  if (area_ == 0) return bad_area();
  int32_t offset = 0;
  if (!last_read_offset(area_, *location_.layout, user, &offset)) {
    return Status(StatusCode::kInvalid, kErrorFieldNotKept, "user " + std::to_string(user));
  }
  const std::string name = last_read_file();
  BlockFile file;
  assign_file(file, name);
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  uint16_t error = file.open(1);
  if (error == platform::kFileNotFound) return Status();
  uint8_t word[2] = {0, 0};
  uint32_t bytes = 0;
  if (error == 0) error = file.read_at(offset, word, 2, &bytes);
  if (error != 0) return Status::from_platform(error, name);
  if (bytes == 2 && decode_fixed16(word) != 0) *key = decode_fixed16(word) - 1;
  return Status();
}

// The file is never created (the Ezycom system that owns it sizes it for
// its users): a missing one is told, and nothing is written. A record
// beyond the end of the file is written there, the words between read as
// none.
Status EzycomEngine::set_last_read(int32_t user, MessageKey key) {
  if (area_ == 0) return bad_area();
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, path_);
  int32_t offset = 0;
  if (!last_read_offset(area_, *location_.layout, user, &offset)) {
    return Status(StatusCode::kInvalid, kErrorFieldNotKept, "user " + std::to_string(user));
  }
  if (key < 0 || key > kLargestLastRead) {
    return Status(StatusCode::kInvalid, kErrorFieldNotKept, "field last_read");
  }
  const std::string name = last_read_file();
  BlockFile file;
  assign_file(file, name);
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  uint16_t error = file.open(1);
  uint8_t word[2];
  encode_fixed16(word, static_cast<uint16_t>(key + 1));
  if (error == 0) error = file.write_at(offset, word, 2);
  return Status::from_platform(error, name);
}

}  // namespace morvalen
