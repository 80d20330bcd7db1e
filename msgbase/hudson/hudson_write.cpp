// SPDX-License-Identifier: MIT
// HudsonEngine: storing a whole message under the base lock, listing it for
// export, and the records a dead writer left out.
#include <algorithm>

#include "msgbase/core/codec.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/text.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_fields.h"
#include "msgbase/hudson/hudson_points.h"

namespace morvalen {

using namespace hudson;

namespace {

// The text as the format stores it: the address lines the header cannot
// hold, the other control lines, the body and the trailer, ending with a
// CR (LF and soft CR after the last CR need none).
std::string stored_text(const MessageValue& message, AreaKind kind) {
  NetAddress orig = message.header.orig;
  NetAddress dest = message.header.dest;
  // Address lines among the control lines complete what the header lacks,
  // and are written again from the whole addresses, once.
  const AddressLines given = address_lines_of(message.control_lines);
  AddressLines missing;
  missing.orig_point = orig.point != 0 ? orig.point : given.orig_point;
  missing.dest_point = dest.point != 0 ? dest.point : given.dest_point;
  if (orig.zone == 0) missing.intl_orig = given.intl_orig;
  if (dest.zone == 0) missing.intl_dest = given.intl_dest;
  if (missing.intl_orig && missing.intl_orig->net == orig.net && missing.intl_orig->node == orig.node) {
    orig.zone = missing.intl_orig->zone;
  }
  if (missing.intl_dest && missing.intl_dest->net == dest.net && missing.intl_dest->node == dest.node) {
    dest.zone = missing.intl_dest->zone;
  }
  orig.point = missing.orig_point;
  dest.point = missing.dest_point;
  std::vector<std::string> control = address_lines_for(orig, dest, kind == AreaKind::kNet);
  for (const std::string& line : message.control_lines) {
    if (!is_address_line(line)) control.push_back(line);
  }
  std::string text = compose_text(control, message.body, message.trailer);
  size_t last = text.size();
  while (last > 0 && (text[last - 1] == '\n' || static_cast<uint8_t>(text[last - 1]) == kSoftLineEnd)) {
    --last;
  }
  if (last > 0 && static_cast<uint8_t>(text[last - 1]) != kCarriageReturn) text.push_back('\r');
  return text;
}

// The header record of a new message: cleared, then filled.
HudsonHeader new_header(const Header& h, AreaKind kind, uint16_t board) {
  HudsonHeader header;
  header.prev_reply = static_cast<uint16_t>(h.reply_to);
  header.next_reply = static_cast<uint16_t>(h.next_reply);
  header.dest_net = h.dest.net;
  header.dest_node = h.dest.node;
  header.orig_net = h.orig.net;
  header.orig_node = h.orig.node;
  header.dest_zone = static_cast<uint8_t>(h.dest.zone);
  header.orig_zone = static_cast<uint8_t>(h.orig.zone);
  header.cost = h.cost;
  header.board = static_cast<uint8_t>(board);
  set_attribute_bits(&header, h.attributes, {});
  // The kind of area decides the netmail and export bits; `echoed` asks
  // for the export.
  const bool waits = h.attributes.has(Attribute::echoed);
  switch (kind) {
    case AreaKind::kLocal: break;
    case AreaKind::kEcho:
      if (waits) header.msg_attr |= kAttrEchoExport;
      break;
    case AreaKind::kNet:
      header.msg_attr |= kAttrNetmail;
      if (waits) header.msg_attr |= kAttrNetExport;
      break;
  }
  set_date_time_fields(h.written, &header);
  text_to_prefixed(h.to, kNameField, header.who_to.data());
  text_to_prefixed(h.from, kNameField, header.who_from.data());
  text_to_prefixed(h.subject, kSubjectField, header.subject.data());
  return header;
}

}  // namespace

Status HudsonEngine::append(const MessageValue& message, MessageKey* key) {
  if (!is_valid_board(board_)) return format_error(kErrorBadBoard, path_);
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  const std::string text = stored_text(message, kind_);
  // Every block but the last full; an empty text is one empty block. The
  // header counts blocks in 16 bits.
  const size_t blocks = std::max<size_t>(1, (text.size() + kBlockChars - 1) / kBlockChars);
  if (blocks > kMaxMessageBlocks) return format_error(kErrorTextTooLong, dir_ + kTextFileName);
  std::vector<uint8_t> block_bytes(blocks * kTextBlockSize, 0);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t from = b * kBlockChars;
    const size_t used = std::min<size_t>(kBlockChars, text.size() - std::min(from, text.size()));
    block_bytes[b * kTextBlockSize] = static_cast<uint8_t>(used);
    std::copy_n(text.data() + from, used, block_bytes.begin() + static_cast<long>(b * kTextBlockSize + 1));
  }
  HudsonHeader header = new_header(message.header, kind_, board_);
  header.num_blocks = static_cast<uint16_t>(blocks);

  const bool took_lock = lock_depth_ == 0;
  if (Status locked = lock(); !locked.ok()) return locked;
  uint32_t record = 0;
  const uint16_t error = store_message(&header, block_bytes, &record);
  if (error != 0) {
    Status failed = format_error(error, dir_);
    if (took_lock) {
      release_lock_without_update();
    } else {
      unlock();
    }
    return failed;
  }
  *key = header.msg_num;
  remember(record, header);
  Status result;
  const char* list = kind_ == AreaKind::kEcho ? kEchoExportFileName
                     : kind_ == AreaKind::kNet ? kNetExportFileName
                                               : nullptr;
  if (list != nullptr && message.header.attributes.has(Attribute::echoed)) {
    // The message is stored whatever becomes of its entry.
    result = Status::from_platform(append_export_entry(list, static_cast<uint16_t>(record)), list);
  }
  const Status unlocked = unlock();
  if (result.ok() && !unlocked.ok()) result = unlocked;
  if (commit_after_write) commit_files();
  return result;
}

// Appends the text blocks, header, recipient and index records of a new
// message; under the base lock. On a failure the files are cut back to
// where they ended and the info in memory is restored, so that no half
// message is left and the three parallel files keep agreeing.
uint16_t HudsonEngine::store_message(HudsonHeader* header, const std::vector<uint8_t>& blocks,
                                     uint32_t* header_record) {
  // Messages whose index records are there first: a header rebuilt below
  // gets a higher number than theirs, and would hide them from the search.
  adopt_messages_of_dead_writers();
  if (uint16_t error = rebuild_derived_records(); error != 0) return error;
  int64_t text_blocks = 0, records = 0, index_records = 0, to_index_records = 0;
  if (uint16_t error = text_file_.size(&text_blocks); error != 0) return error;
  if (uint16_t error = header_file_.size(&records); error != 0) return error;
  if (uint16_t error = index_file_.size(&index_records); error != 0) return error;
  if (uint16_t error = to_index_file_.size(&to_index_records); error != 0) return error;
  // A new message appended beside records that do not line up would be
  // found under another message's header.
  if (index_records != records || to_index_records != records) return kErrorInconsistent;
  if (text_blocks > kMaxTextFileBlocks ||
      text_blocks + header->num_blocks > int64_t{kLastAddressableBlock} + 1) {
    return kErrorTextFileFull;
  }
  // 0xFFFF marks a deleted message in the index, so it is never given out;
  // export entries hold 16-bit record numbers.
  if (info_.high_msg >= kDeletedNumber - 1 || records > 0xFFFF) return kErrorNumbersExhausted;

  const HudsonInfo info_before = info_;
  header->start_block = static_cast<uint16_t>(text_blocks);
  *header_record = static_cast<uint32_t>(records);
  ++info_.high_msg;
  header->msg_num = info_.high_msg;
  adjust_counts(header->board, +1);

  // At the whole records, not at the ends of the files: a writer killed in
  // the middle of a record left a part of one there, which is written over
  // rather than built upon (the records after it would all be out of
  // step). Readers take no lock and find messages through the index, so
  // the index record goes last: a message is never seen before its text
  // and header.
  // The recipient record follows from the header as a rewrite writes it:
  // a message stored received is "* Received *" there from the start.
  uint16_t error = 0;
  bool header_written = false;
  if (!write_retry_at(text_file_, text_blocks, blocks.data(), header->num_blocks)) {
    error = last_io_error;
  } else {
    error = write_message_records(*header_record, *header, &header_written);
  }
  if (error != 0) {
    roll_back_append(*header_record, static_cast<uint32_t>(text_blocks));
    info_ = info_before;
  }
  return error;
}

// A writer killed between the records of its message left the header (and
// the text before it) without the recipient or index record that follow it,
// and a reader does not see that message. Both records follow from the
// header alone, so they are written here, under the base lock, and the
// message is found again; nothing stored is removed. Index or recipient
// records beyond the headers have no header to come from: that base is
// damaged, and no message is added to it.
uint16_t HudsonEngine::rebuild_derived_records() {
  int64_t headers = 0, index_records = 0, to_index_records = 0;
  if (uint16_t error = header_file_.size(&headers); error != 0) return error;
  if (uint16_t error = index_file_.size(&index_records); error != 0) return error;
  if (uint16_t error = to_index_file_.size(&to_index_records); error != 0) return error;
  if (index_records > headers || to_index_records > headers) return kErrorInconsistent;
  for (int64_t record = std::min(index_records, to_index_records); record < headers; ++record) {
    HudsonHeader stored;
    const auto at = static_cast<uint32_t>(record);
    if (uint16_t error = read_header_at(at, &stored); error != 0) return error;
    if (record >= to_index_records) {
      const std::array<uint8_t, kToIndexSize> to_record = recipient_record_of(stored);
      if (!write_retry_at(to_index_file_, at, to_record.data(), 1)) return last_io_error;
    }
    if (record >= index_records) {
      uint8_t index[kIndexSize];
      encode_index({index_number_of(stored), stored.board}, index);
      if (!write_retry_at(index_file_, at, index, 1)) return last_io_error;
      adopt_number(stored);
      // Its export entry comes after the index record, so it is missing too;
      // without it a tosser that works from the lists never sends the mail.
      // A list that cannot be written does not stop the repair nor this
      // write (as for the writer's own entry, the message stands).
      append_export_entry_of(stored, at);
    }
  }
  return 0;
}

void HudsonEngine::append_export_entry_of(const HudsonHeader& header, uint32_t record) {
  if ((header.msg_attr & kAttrDeleted) != 0 || record > 0xFFFF) return;
  const char* list = (header.msg_attr & kAttrEchoExport) != 0  ? kEchoExportFileName
                     : (header.msg_attr & kAttrNetExport) != 0 ? kNetExportFileName
                                                               : nullptr;
  if (list != nullptr) append_export_entry(list, static_cast<uint16_t>(record));
}

// A message whose number is above high_msg was stored by a writer that died
// before it wrote the info record back: the number is taken as given, so
// that the next message does not get it a second time and hide behind it
// (messages are found by number, and the first of two wins), and the message
// is counted.
void HudsonEngine::adopt_number(const HudsonHeader& header) {
  if (header.msg_num == kDeletedNumber || header.msg_num <= info_.high_msg) return;
  info_.high_msg = header.msg_num;
  if ((header.msg_attr & kAttrDeleted) == 0) adjust_counts(header.board, +1);
}

// The same for the messages whose index records their writers did write.
// The info record is written back only when the lock is given up, so every
// writer killed before that leaves one more such message: a run of them at
// the end of the index, each numbered above high_msg. All of them are
// counted, not only the last (whose number alone would otherwise cover the
// others). A deleted record ends the run: a delete counts the run first and
// writes the info back.
void HudsonEngine::adopt_messages_of_dead_writers() {
  int64_t records = 0, headers = 0;
  if (index_file_.size(&records) != 0 || header_file_.size(&headers) != 0) return;
  int64_t first = std::min(records, headers);
  const uint16_t high_before = info_.high_msg;
  while (first > 0) {
    uint8_t bytes[kIndexSize];
    uint32_t read = 0;
    if (!read_retry_at(index_file_, first - 1, bytes, 1, &read) || read != 1) break;
    const HudsonIndexRecord record = decode_index(bytes);
    if (record.msg_num == kDeletedNumber || record.msg_num <= high_before) break;
    --first;
  }
  for (int64_t record = first; record < std::min(records, headers); ++record) {
    HudsonHeader stored;
    if (read_header_at(static_cast<uint32_t>(record), &stored) != 0) return;
    adopt_number(stored);
  }
}

// In the reverse order of the writes, so that a reader never meets index or
// recipient records beyond the headers.
void HudsonEngine::roll_back_append(uint32_t header_record, uint32_t start_block) {
  for (BlockFile* file : {&index_file_, &to_index_file_, &header_file_}) {
    if (file->seek(header_record) == 0) file->truncate();
  }
  if (text_file_.seek(start_block) == 0) text_file_.truncate();
}

void HudsonEngine::commit_files() {
  for (BlockFile* file : {&text_file_, &header_file_, &info_file_, &to_index_file_, &index_file_}) {
    flush_file(*file);
  }
}

uint16_t HudsonEngine::append_export_entry(const std::string& list_name, uint16_t header_record) {
  const std::string path =
      export_dir.empty() ? dir_ + list_name : with_backslash(export_dir) + list_name;
  BlockFile list;
  assign_file(list, path);
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  uint16_t error = 0;
  if (file_exists(path)) {
    if (!open_retry(list, kExportEntrySize)) error = last_io_error;
  } else {
    error = list.create(kExportEntrySize);
  }
  if (error != 0) return error;
  uint8_t entry[kExportEntrySize];
  encode_fixed16(entry, header_record);
  error = list.seek_to_end();
  if (error == 0) error = list.write(entry, 1);
  uint16_t closed = list.close();
  return error != 0 ? error : closed;
}

}  // namespace morvalen
