// SPDX-License-Identifier: MIT
// HudsonEngine: users' last-read numbers and the highest number of every
// board.
#include <algorithm>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/text.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_switch.h"

namespace morvalen {

using namespace hudson;

namespace {

// User u's record starts at u * 400; users whose record would lie beyond
// what a 32-bit offset reaches have none.
bool is_valid_user(int32_t user) {
  // Keeps record_end within 32 bits: 2147483647 / 400 is 5368709, so the highest user is 5368707,
  // whose record ends at 2147483200. Check this before any offset is computed.
  return user >= 0 && user < std::numeric_limits<int32_t>::max() / kLastReadSize - 1;
}

// The size the file needs to hold this user's whole record: 400 for user 0, 1200 for user 2.
int32_t record_end(int32_t user) { return (user + 1) * kLastReadSize; }

constexpr uint32_t kScanRecords = 250;  // index records read at a time

}  // namespace

// The setting is looked at on each call, so a change to last_read_dir takes effect with the next
// read or write.
std::string HudsonEngine::last_read_path() const {
  if (last_read_dir.empty()) return file_path(kLastReadFileName);
  return current_path(dir_, with_backslash(last_read_dir) + kLastReadFileName);
}

// A key of 0 with an ok status also stands for an invalid user or board and for a file too short;
// only a failed read gives an error.
Status HudsonEngine::last_read(int32_t user, MessageKey* key) {
  *key = 0;
  if (!is_valid_user(user) || !is_valid_board(board_)) return Status();
  look_for_switch();
  const std::string path = last_read_path();
  if (file_size(path) < record_end(user)) return Status();  // the user has none yet
  uint8_t record[kLastReadSize];
  if (uint16_t error = read_file_block_at(path, record, kLastReadSize, user * kLastReadSize);
      error != 0) {
    return Status::from_platform(error, path);
  }
  *key = decode_fixed16(&record[last_read_offset(board_)]);
  return Status();
}

Status HudsonEngine::set_last_read(int32_t user, MessageKey key) {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  if (!is_valid_user(user)) return Status(StatusCode::kInvalid, platform::kGeneralFailure, "user");
  if (key < 0 || key > 0xFFFF) return Status(StatusCode::kTooLong, platform::kGeneralFailure, "key");
  look_for_switch();
  const std::string path = last_read_path();
  // Every user below this one gets an all-zero record.
  if (file_size(path) < record_end(user)) {
    if (uint16_t error = extend_file(path, record_end(user)); error != 0) {
      return Status::from_platform(error, path);
    }
  }
  uint8_t record[kLastReadSize];
  // The whole record is read, one number replaced and the whole written back, so the user's other
  // boards keep theirs. It follows the extension because a new user has no record to read before
  // it.
  if (uint16_t error = read_file_block_at(path, record, kLastReadSize, user * kLastReadSize);
      error != 0) {
    return Status::from_platform(error, path);
  }
  encode_fixed16(&record[last_read_offset(board_)], static_cast<uint16_t>(key));
  return Status::from_platform(write_file_block_at(path, record, kLastReadSize, user * kLastReadSize),
                               path);
}

// Reports no errors: an invalid user, a short file or a failed read leaves all zeros. Board 5 is
// at index 4.
void HudsonEngine::read_last_read_record(int32_t user, std::array<uint16_t, kBoardCount>& record) {
  record.fill(0);
  if (!is_valid_user(user)) return;
  look_for_switch();
  const std::string path = last_read_path();
  if (file_size(path) < record_end(user)) return;
  uint8_t bytes[kLastReadSize];
  if (read_file_block_at(path, bytes, kLastReadSize, user * kLastReadSize) != 0) return;
  for (uint16_t board = 1; board <= kBoardCount; ++board) {
    record[board - 1] = decode_fixed16(&bytes[last_read_offset(board)]);
  }
}

// One pass over the index serves all boards. If the index cannot be opened the result is all
// zeros; a read that fails midway keeps the highs found so far.
void HudsonEngine::scan_board_highs(std::array<uint16_t, kBoardCount>& highs) {
  highs.fill(0);
  look_for_switch();
  BlockFile index;
  assign_file(index, file_path(kIndexFileName));
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  if (!open_retry(index, kIndexSize)) return;
  std::vector<uint8_t> window(size_t{kScanRecords} * kIndexSize);
  for (;;) {
    uint32_t read = 0;
    // `read` counts records, not bytes. The last window may be short, and only its first `read`
    // records are decoded, as older data can follow them.
    if (!read_retry(index, window.data(), kScanRecords, &read) || read == 0) break;
    for (uint32_t i = 0; i < read; ++i) {
      HudsonIndexRecord record = decode_index(&window[size_t{i} * kIndexSize]);
      // The board is checked before it becomes an index: board 0 would reach before the array and
      // board 250 past its end.
      if (record.msg_num == kDeletedNumber || !is_valid_board(record.board)) continue;
      highs[record.board - 1] = std::max(highs[record.board - 1], record.msg_num);
    }
  }
  index.close();
}

}  // namespace morvalen
