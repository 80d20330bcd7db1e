// SPDX-License-Identifier: MIT
// EzycomEngine: the combined last-read file lastcomb.bbs.
#include <cstdint>
#include <string>

#include "msgbase/core/codec.h"
#include "msgbase/core/text.h"
#include "msgbase/ezycom/ezycom_engine.h"

namespace morvalen {

using namespace ezycom;

namespace {

// The file and the offset of the area's word for `user`; false when the
// word lies outside what a file offset can name.
bool last_read_word(uint16_t area, int32_t user, std::string* name, int32_t* offset) {
  if (!valid_area(area) || user < 0) return false;
  // A copy: the setting is shared by every thread and only ever read.
  std::string directory = system_dir;
  add_backslash(directory);
  *name = directory + kLastReadFileName;
  const int64_t at = int64_t{user} * user_record_size + last_read_word_offset(area);
  if (at > INT32_MAX) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

}  // namespace

// Every error is ignored: a word that cannot be read counts as 0, which
// reads as 65535.
Status EzycomEngine::last_read(int32_t user, MessageKey* key) {
  uint8_t word[2] = {0, 0};
  std::string name;
  int32_t offset = 0;
  if (last_read_word(area_, user, &name, &offset)) {
    BlockFile file;
    assign_file(file, name);
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    if (file.open(1) == 0 && file.seek(offset) == 0) {
      uint32_t bytes = 0;
      if (file.read(word, 2, &bytes) != 0 || bytes != 2) word[0] = word[1] = 0;
    }
  }
  *key = static_cast<uint16_t>(decode_fixed16(word) - 1);
  return Status();
}

// The file is never created; a missing one leaves nothing changed, and
// says so.
Status EzycomEngine::set_last_read(int32_t user, MessageKey key) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, path_);
  std::string name;
  int32_t offset = 0;
  if (!last_read_word(area_, user, &name, &offset)) return Status();
  BlockFile file;
  assign_file(file, name);
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  uint16_t error = file.open(1);
  if (error == 0) error = file.seek(offset);
  uint8_t word[2];
  encode_fixed16(word, static_cast<uint16_t>(key + 1));
  if (error == 0) error = file.write(word, 2);
  return Status::from_platform(error, name);
}

}  // namespace morvalen
