// SPDX-License-Identifier: MIT
// HudsonBase: users' last-read numbers, the highest number of every board,
// and the search for mail addressed to a user.
#include <algorithm>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_switch.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace hudson;

namespace {

// User u's record starts at u * 400; users whose record would lie beyond
// what a 32-bit offset reaches have none.
bool is_valid_user(int32_t user) {
  return user >= 0 && user < std::numeric_limits<int32_t>::max() / kLastReadSize - 1;
}

int32_t record_end(int32_t user) { return (user + 1) * kLastReadSize; }

}  // namespace

std::string HudsonBase::last_read_path() const {
  if (last_read_dir.empty()) return file_path(kLastReadFileName);
  return current_path(base_dir_, with_backslash(last_read_dir) + kLastReadFileName);
}

int32_t HudsonBase::get_last_read(int32_t user) {
  if (!is_valid_user(user) || !is_valid_board(board_number_)) return 0;
  std::string path = last_read_path();
  if (file_size(path) < record_end(user)) return 0;
  if (read_file_block_at(path, record_buffer_.data(), kLastReadSize, user * kLastReadSize) != 0) {
    return 0;
  }
  return decode_fixed16(&record_buffer_[last_read_offset(board_number_)]);
}

void HudsonBase::set_last_read(int32_t user, int32_t number) {
  if (!is_valid_user(user) || !is_valid_board(board_number_)) return;
  std::string path = last_read_path();
  // Every user below this one gets an all-zero record.
  if (file_size(path) < record_end(user) && extend_file(path, record_end(user)) != 0) return;
  if (read_file_block_at(path, record_buffer_.data(), kLastReadSize, user * kLastReadSize) != 0) {
    return;
  }
  encode_fixed16(&record_buffer_[last_read_offset(board_number_)], static_cast<uint16_t>(number));
  write_file_block_at(path, record_buffer_.data(), kLastReadSize, user * kLastReadSize);
}

void HudsonBase::read_last_read_record(int32_t user, std::array<uint16_t, kBoardCount>& record) {
  record.fill(0);
  if (!is_valid_user(user)) return;
  std::string path = last_read_path();
  if (file_size(path) < record_end(user)) return;
  if (read_file_block_at(path, record_buffer_.data(), kLastReadSize, user * kLastReadSize) != 0) {
    return;
  }
  for (uint16_t board = 1; board <= kBoardCount; ++board) {
    record[board - 1] = decode_fixed16(&record_buffer_[last_read_offset(board)]);
  }
}

void HudsonBase::scan_board_highs(std::array<uint16_t, kBoardCount>& highs) {
  highs.fill(0);
  BlockFile index;
  assign_file(index, file_path(kIndexFileName));
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  if (!open_retry(index, kIndexSize)) return;
  for (;;) {
    uint32_t read = 0;
    if (!read_retry(index, window_bytes_.data(), kWindowRecords, &read) || read == 0) break;
    for (uint32_t i = 0; i < read; ++i) {
      HudsonIndexRecord record = decode_index(&window_bytes_[i * kIndexSize]);
      if (record.msg_num == kDeletedNumber || !is_valid_board(record.board)) continue;
      highs[record.board - 1] = std::max(highs[record.board - 1], record.msg_num);
    }
  }
  index.close();
}

// --- Addressed-to search -----------------------------------------------------

void HudsonBase::search_to_first(const std::string& name, const std::string& handle) {
  search_.count = 0;
  search_.start = 0;
  search_.pos = 1;
  search_.found = false;
  search_.name = trim(upper_text(name), ' ').substr(0, kNameField - 1);
  search_.handle = trim(upper_text(handle), ' ').substr(0, kNameField - 1);
  search_to_next();
}

// An empty name looks for nothing: it would otherwise match every message
// stored without a recipient.
bool HudsonBase::search_matches(const std::string& recipient) const {
  return (!search_.name.empty() && recipient == search_.name) ||
         (!search_.handle.empty() && recipient == search_.handle);
}

uint16_t HudsonBase::load_search_window() {
  if (to_index_file_.seek(search_.start) != 0) return 0;
  uint32_t read = 0;
  if (!read_retry(to_index_file_, search_.records.data(), kSearchWindowRecords, &read)) return 0;
  return static_cast<uint16_t>(read);
}

void HudsonBase::search_to_next() {
  ++search_.pos;
  search_.found = false;
  for (;;) {
    if (search_.pos > static_cast<int32_t>(search_.count)) {
      search_.start += search_.count;
      search_.pos = 1;
      search_.count = load_search_window();
    }
    if (search_.count == 0) return;
    const uint8_t* record = &search_.records[static_cast<size_t>(search_.pos - 1) * kToIndexSize];
    if (search_matches(upper_text(prefixed_to_text(record, kToIndexSize)))) {
      current_record_ = search_.start + static_cast<uint32_t>(search_.pos) - 1;
      read_header();
      if (!is_received() && !is_deleted()) {
        search_.found = true;
        return;
      }
    }
    ++search_.pos;
  }
}

bool HudsonBase::search_to_found() { return search_.found; }

}  // namespace morvalen
