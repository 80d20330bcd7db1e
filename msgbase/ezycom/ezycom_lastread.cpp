// SPDX-License-Identifier: MIT
// EzycomBase: the combined last-read file and the search for mail addressed
// to a user, which walks the area's headers one by one.
#include <cstdint>
#include <string>

#include "msgbase/core/codec.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr size_t kMaxSearchName = 35;

// The file and the offset of this area's word for `user`; false when the
// word lies outside what a file offset can name.
bool last_read_word(uint16_t area, int32_t user, std::string* name, int32_t* offset) {
  if (!valid_area(area) || user < 0) return false;
  // A copy: the setting is shared by every thread and only ever read.
  std::string directory = system_dir;
  add_backslash(directory);
  *name = directory + kLastReadFileName;
  int64_t at = int64_t{user} * user_record_size + last_read_word_offset(area);
  if (at > INT32_MAX) return false;
  *offset = static_cast<int32_t>(at);
  return true;
}

}  // namespace

// Every error is ignored: a word that cannot be read counts as 0, which
// reads as 65535.
int32_t EzycomBase::get_last_read(int32_t user) {
  uint8_t word[2] = {0, 0};
  std::string name;
  int32_t offset = 0;
  if (last_read_word(area_number_, user, &name, &offset)) {
    BlockFile file;
    assign_file(file, name);
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    if (file.open(1) == 0 && file.seek(offset) == 0) {
      uint32_t bytes = 0;
      if (file.read(word, 2, &bytes) != 0 || bytes != 2) word[0] = word[1] = 0;
    }
  }
  return static_cast<uint16_t>(decode_fixed16(word) - 1);
}

// The file is never created; a missing one leaves nothing changed.
void EzycomBase::set_last_read(int32_t user, int32_t number) {
  std::string name;
  int32_t offset = 0;
  if (!last_read_word(area_number_, user, &name, &offset)) return;
  BlockFile file;
  assign_file(file, name);
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  if (file.open(1) != 0 || file.seek(offset) != 0) return;
  uint8_t word[2];
  encode_fixed16(word, static_cast<uint16_t>(number + 1));
  file.write(word, 2);
}

void EzycomBase::search_to_first(const std::string& name, const std::string& handle) {
  search_name_ = upper_text(name).substr(0, kMaxSearchName);
  search_handle_ = upper_text(handle).substr(0, kMaxSearchName);
  current_number_ = 0;
  search_to_next();
}

// Deleted messages keep their recipient and can match. A header that cannot
// be read is passed over rather than compared in its predecessor's place.
void EzycomBase::search_to_next() {
  seek_first(current_number_ < INT32_MAX ? current_number_ + 1 : INT32_MAX);
  while (seek_ok_) {
    last_line_wrapped = false;
    text_ended_ = false;
    if (load_current_header()) {
      std::string to = upper_text(get_to());
      if ((to == search_name_ || to == search_handle_) && !is_received()) return;
    }
    seek_next();
  }
}

bool EzycomBase::search_to_found() { return seek_ok_; }

}  // namespace morvalen
