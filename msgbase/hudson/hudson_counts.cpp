// SPDX-License-Identifier: MIT
// HudsonEngine: keeping the live counts of "msginfo.bbs" right when a writer
// dies half way through a change.
//
// A delete marks the header, then the recipient and index records, and the
// counts it lowered reach the info record only when the base lock is given
// up. A writer killed in between leaves the counts one too high per message
// it deleted, and nothing in the base tells that apart from a count another
// program got wrong: every later delete lowers the wrong count by one, check
// fails and the packer refuses the base. So a delete first creates the
// empty file "msginfo.chg" beside the info record and removes it right
// after the info record is written. A holder of the lock that finds the
// file there counts every board again from the index and the headers. The
// file is only ever looked at under the lock, so it never stands for a
// change still under way.
#include <algorithm>
#include <vector>

#include "msgbase/hudson/hudson_engine.h"

namespace morvalen {

using namespace hudson;

namespace {
constexpr uint32_t kCountRecords = 250;  // records read at a time when counting
}  // namespace

void HudsonEngine::begin_count_change() {
  if (counts_changing_) return;
  // Should the file not be creatable (a directory others may not write
  // to), the delete goes on: only a kill within it would then leave the
  // counts wrong, until the next pack counts them again.
  BlockFile mark;
  assign_file(mark, own_file(kCountsChangingFileName));
  if (mark.create(1) == 0) mark.close();
  counts_changing_ = true;
}

// What can be told without reading the messages: the boards' counts add up
// to the total.
bool HudsonEngine::counts_add_up() const {
  uint32_t sum = 0;
  for (uint16_t count : info_.active_msgs) sum += count;
  return sum == info_.total_msgs;
}

// A header marked deleted whose index record still names it: its delete was
// killed after the header. The rest of that delete is written here, so that
// seeks stop finding it as well.
uint16_t HudsonEngine::finish_deleted_record(uint32_t record, int64_t to_index_records) {
  if (record < to_index_records) {
    std::array<uint8_t, kToIndexSize> to_record{};
    text_to_prefixed(kDeletedMark, kToIndexSize, to_record.data());
    if (!write_retry_at(to_index_file_, record, to_record.data(), 1)) return last_io_error;
  }
  uint8_t bytes[kIndexSize];
  uint32_t read = 0;
  const uint8_t board =
      read_retry_at(index_file_, record, bytes, 1, &read) && read == 1 ? decode_index(bytes).board : 0;
  encode_index({kDeletedNumber, board}, bytes);
  return write_retry_at(index_file_, record, bytes, 1) ? 0 : last_io_error;
}

// What can be told from the info record and the size of the header file:
// no count is higher than the records there are. Counts beyond them are
// not this base's (a damaged or foreign info record).
bool HudsonEngine::counts_fit(const HudsonInfo& info) {
  int64_t headers = 0;
  if (header_file_.size(&headers) != 0) return true;  // the reads will tell
  if (info.total_msgs > headers) return false;
  return std::all_of(info.active_msgs.begin(), info.active_msgs.end(),
                     [headers](uint16_t count) { return count <= headers; });
}

// The rule is check's: a message is live when its index record is not
// 0xFFFF and its header is not marked deleted. The highest number given
// out rises to the highest one in the index, which also counts the
// messages of writers killed before they wrote the info record back. Under
// the base lock, `finish_deletes` writes the rest of the deletes that were
// killed after the header.
uint16_t HudsonEngine::count_live_messages(HudsonInfo* counted, bool finish_deletes) {
  int64_t headers = 0, index_records = 0, to_index_records = 0;
  if (uint16_t error = header_file_.size(&headers); error != 0) return error;
  if (uint16_t error = index_file_.size(&index_records); error != 0) return error;
  if (uint16_t error = to_index_file_.size(&to_index_records); error != 0) return error;
  const int64_t records = std::min(headers, index_records);
  counted->total_msgs = 0;
  counted->active_msgs.fill(0);
  std::vector<uint8_t> index_bytes(size_t{kCountRecords} * kIndexSize);
  std::vector<uint8_t> header_bytes(size_t{kCountRecords} * kHeaderSize);
  for (int64_t start = 0; start < records; start += kCountRecords) {
    const uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(kCountRecords, records - start));
    uint32_t index_read = 0, headers_read = 0;
    if (!read_retry_at(index_file_, start, index_bytes.data(), wanted, &index_read)) return last_io_error;
    if (!read_retry_at(header_file_, start, header_bytes.data(), wanted, &headers_read)) {
      return last_io_error;
    }
    if (index_read != wanted || headers_read != wanted) return platform::kGeneralFailure;
    for (uint32_t i = 0; i < wanted; ++i) {
      const HudsonIndexRecord index = decode_index(&index_bytes[size_t{i} * kIndexSize]);
      if (index.msg_num == kDeletedNumber) continue;
      const HudsonHeader header = decode_header(&header_bytes[size_t{i} * kHeaderSize]);
      if ((header.msg_attr & kAttrDeleted) != 0) {
        const uint32_t record = static_cast<uint32_t>(start) + i;
        if (!finish_deletes) continue;
        if (uint16_t error = finish_deleted_record(record, to_index_records); error != 0) {
          return error;
        }
        continue;
      }
      counted->high_msg = std::max(counted->high_msg, index.msg_num);
      if (!is_valid_board(header.board)) continue;  // counted in no board
      ++counted->total_msgs;
      ++counted->active_msgs[header.board - 1];
    }
  }
  return 0;
}

// Under the base lock.
uint16_t HudsonEngine::recount_messages() {
  HudsonInfo counted = info_;
  if (uint16_t error = count_live_messages(&counted, true); error != 0) return error;
  info_ = counted;
  return 0;
}

}  // namespace morvalen
