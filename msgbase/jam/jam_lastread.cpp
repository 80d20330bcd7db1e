// SPDX-License-Identifier: MIT
// Last-read records (".jlr") and the search for unreceived mail addressed
// to a name or handle. The search reads only the index for messages whose
// recipient hash matches neither name, and a header only for candidates.
#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <limits>

#include "msgbase/core/text.h"

namespace morvalen {

using namespace jam;

namespace {

constexpr uint32_t kLastReadBlock = 100;  // records read at a time
// The search keeps names as long as a recipient name is read, so that a
// long name compares whole.
constexpr size_t kMaxSearchName = kMaxName;
constexpr size_t kSearchLead = 10;

}  // namespace

// The record number of the user's record, or -1. Within one block of
// records the last match counts.
int32_t JamBase::find_last_read(BlockFile& file, int32_t user) {
  int32_t found = -1;
  int64_t first = 0;
  uint16_t error = file.seek(0);
  while (error == 0 && found < 0) {
    uint32_t read = 0;
    error = file.read(last_read_buffer.data(), kLastReadBlock, &read);
    if (error != 0 || read == 0) break;
    for (uint32_t i = 0; i < read; ++i) {
      if (decode_last_read_record(&last_read_buffer[i * last_read_record::kSize]).user_id == user) {
        found = static_cast<int32_t>(first + i);
      }
    }
    first += read;
  }
  if (error != 0) last_error_ = error;
  return found;
}

int32_t JamBase::get_last_read(int32_t user) {
  BlockFile file;
  assign_file(file, file_name(kLastReadExtension));
  open_mode = kSharedReadWrite;
  if (uint16_t error = file.open(last_read_record::kSize); error != 0) {
    last_error_ = error;
    return 0;
  }
  int32_t result = 0;
  const int32_t position = find_last_read(file, user);
  if (position >= 0) {
    uint8_t bytes[last_read_record::kSize];
    uint32_t read = 0;
    uint16_t error = file.seek(position);
    if (error == 0) error = file.read(bytes, 1, &read);
    if (error == 0 && read == 1) {
      result = decode_last_read_record(bytes).high_read;
    } else {
      last_error_ = error != 0 ? error : kJamDamagedRecord;  // the answer stays 0
    }
  }
  if (uint16_t error = file.close(); error != 0) last_error_ = error;
  return result;
}

void JamBase::set_last_read(int32_t user, int32_t number) {
  // A base without ".jlr" keeps no last-read records: the file is not made.
  BlockFile file;
  assign_file(file, file_name(kLastReadExtension));
  open_mode = kSharedReadWrite;
  if (uint16_t error = file.open(last_read_record::kSize); error != 0) {
    last_error_ = error;
    return;
  }
  uint8_t bytes[last_read_record::kSize];
  uint16_t error = 0;
  const int32_t position = find_last_read(file, user);
  if (position >= 0) {
    uint32_t read = 0;
    error = file.seek(position);
    if (error == 0) error = file.read(bytes, 1, &read);
    if (error == 0 && read != 1) error = kJamDamagedRecord;
    if (error == 0) {
      JamLastReadRecord record = decode_last_read_record(bytes);
      record.high_read = number;
      encode_last_read_record(record, bytes);
      error = file.seek(position);
      if (error == 0) error = file.write(bytes, 1);
    }
  } else {
    encode_last_read_record({0, user, number, number}, bytes);
    error = file.seek_to_end();
    if (error == 0) error = file.write(bytes, 1);
  }
  if (error != 0) last_error_ = error;
  if (uint16_t close_error = file.close(); close_error != 0) last_error_ = close_error;
}

void JamBase::search_to_first(const std::string& name, const std::string& handle) {
  search_name = name.substr(0, kMaxSearchName);
  search_handle = handle.substr(0, kMaxSearchName);
  search_name_crc = lower_name_crc(name);
  search_handle_crc = lower_name_crc(handle);
  // One before the first message; search_to_next steps onto it.
  current_number = static_cast<int32_t>(std::max<int64_t>(
      int64_t{base_msg_num()} - 1, std::numeric_limits<int32_t>::min()));
  search_to_next();
}

void JamBase::search_to_next() {
  last_error_ = 0;
  clear_header(false);
  const std::string wanted_name = upper_text(search_name);
  const std::string wanted_handle = upper_text(search_handle);
  bool found = false;
  // A damaged base header can put the numbers at the top of their range,
  // so the walk counts in 64 bits and, when it runs off the end, stands
  // where seek_found answers false without counting past INT32_MAX.
  const int32_t highest = get_highest_number();
  int64_t next = int64_t{current_number} + 1;
  int retries = 0;
  while (!found && last_error_ == 0 && next <= highest) {
    current_number = static_cast<int32_t>(next);
    JamIndexRecord record;
    const bool have = index_record_of(current_number, kSearchLead, &record);
    // A deleted message has no header to read, whatever the hashes say.
    if (have && record.has_header() &&
        (record.to_crc == search_name_crc || record.to_crc == search_handle_crc)) {
      const uint32_t epoch = window_epoch;
      const size_t held = load_header(record.hdr_offset);
      // The base changed since the index window was read: its record may
      // lead elsewhere now, so this number is looked up again.
      if (window_epoch != epoch && retries++ < 3) continue;
      header_epoch = window_epoch;
      if (held > 0 && !is_received() && !is_deleted()) {
        walk_subfields(held, [&](uint16_t kind, std::string_view data) {
          if (kind != kSubReceiverName) return;
          to_name = data.substr(0, kMaxSearchName);
          const std::string upper = upper_text(to_name);
          if (upper == wanted_name || upper == wanted_handle) found = true;
        });
      }
      if (found) {
        header_number = current_number;
        header_offset = record.hdr_offset;
      }
    }
    if (!found) {
      ++next;
      retries = 0;
    }
  }
  if (!found) {
    current_number = highest < std::numeric_limits<int32_t>::max()
                         ? highest + 1
                         : static_cast<int32_t>(std::max<int64_t>(
                               int64_t{base_msg_num()} - 1, std::numeric_limits<int32_t>::min()));
    clear_header(false);
  }
}

bool JamBase::search_to_found() { return seek_found(); }

}  // namespace morvalen
