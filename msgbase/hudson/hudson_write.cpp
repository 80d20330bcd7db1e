// SPDX-License-Identifier: MIT
// HudsonBase: building a new message, storing it under the base lock, and
// listing it for export.
#include <algorithm>

#include "msgbase/core/codec.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace hudson;

namespace {

// The control line that carries a point the header has no room for.
std::string point_line(const char* kludge, uint16_t point) {
  return std::string(1, static_cast<char>(kControlLineMark)) + kludge + number_to_text(point);
}

}  // namespace

void HudsonBase::start_new_message() {
  text_at_ = {1, 0};  // while building, pos counts the characters of the block
  reset_text_buffer();
  build_overflow_ = false;
  header_ = HudsonHeader{};
  points_known_ = true;  // the builder's points are the setters'
  export_flag_ = false;
  text_to_prefixed("00:00", kTimeField, header_.post_time.data());
  text_to_prefixed("00-00-00", kDateField, header_.post_date.data());
  text_to_prefixed("* Blank *", kNameField, header_.who_to.data());
  text_to_prefixed("* Blank *", kNameField, header_.who_from.data());
  text_to_prefixed("* Blank *", kSubjectField, header_.subject.data());
  last_char_was_cr_ = true;
}

void HudsonBase::set_from(const std::string& name) {
  text_to_prefixed(name, kNameField, header_.who_from.data());
}

void HudsonBase::set_to(const std::string& name) {
  text_to_prefixed(name, kNameField, header_.who_to.data());
}

void HudsonBase::set_subject(const std::string& subject) {
  text_to_prefixed(subject, kSubjectField, header_.subject.data());
}

void HudsonBase::set_cost(uint16_t cost) { header_.cost = cost; }
void HudsonBase::set_reply_to(int32_t number) {
  header_.prev_reply = static_cast<uint16_t>(number);
}
void HudsonBase::set_next_reply(int32_t number) {
  header_.next_reply = static_cast<uint16_t>(number);
}

void HudsonBase::set_date(const std::string& date) {
  std::string text = pad_left(date, '0', 8);
  text[2] = '-';
  text[5] = '-';
  text_to_prefixed(text, kDateField, header_.post_date.data());
}

void HudsonBase::set_time(const std::string& time) {
  std::string text = pad_left(time, '0', 5);
  text[2] = ':';
  text_to_prefixed(text, kTimeField, header_.post_time.data());
}

// The header has no points: a point goes into the text as a control line,
// so callers set the addresses before they put the text.
void HudsonBase::set_dest_address(const NetAddress& address) {
  header_.dest_zone = static_cast<uint8_t>(address.zone);
  header_.dest_net = address.net;
  header_.dest_node = address.node;
  if (!points_known_) load_points();  // the origin point stays the message's
  dest_point_ = address.point;
  if (address.point != 0) put_line(point_line("TOPT ", address.point));
}

void HudsonBase::set_orig_address(const NetAddress& address) {
  header_.orig_zone = static_cast<uint8_t>(address.zone);
  header_.orig_net = address.net;
  header_.orig_node = address.node;
  if (!points_known_) load_points();  // the destination point stays the message's
  orig_point_ = address.point;
  if (address.point != 0) put_line(point_line("FMPT ", address.point));
}

void HudsonBase::set_mail_type(uint8_t kind) { mail_type_ = kind; }
void HudsonBase::set_echoed(bool on) { export_flag_ = on; }

// The builder's place means something only after start_new_message; a place
// left by reading starts the text afresh instead of writing outside the buffer.
void HudsonBase::keep_builder_in_bounds() {
  if (text_at_.block < 1 || block_start(text_at_.block) + kTextBlockSize > text_buffer_.size() ||
      text_at_.pos > kBlockChars) {
    text_at_ = {1, 0};
    last_char_was_cr_ = true;
  }
}

void HudsonBase::put_char(uint8_t c) {
  keep_builder_in_bounds();
  if (text_at_.pos == kBlockChars) {
    // No block left in the format, or no memory for one: the text is
    // refused by write_message rather than stored without this character.
    if (text_at_.block == kMaxMessageBlocks || !make_text_room(text_at_.block + 1u)) {
      build_overflow_ = true;
      return;
    }
    text_buffer_[block_start(text_at_.block)] = static_cast<uint8_t>(kBlockChars);
    ++text_at_.block;
    text_at_.pos = 0;
  }
  if (c == kCarriageReturn) {
    last_char_was_cr_ = true;
  } else if (c != kLineFeed && c != kSoftLineEnd) {
    last_char_was_cr_ = false;
  }
  ++text_at_.pos;
  text_buffer_[block_start(text_at_.block) + text_at_.pos] = c;
}

void HudsonBase::apply_mail_type() {
  switch (mail_type_) {
    case kMailLocal:
      set_msg_attr(kAttrNetExport | kAttrNetmail | kAttrEchoExport, false);
      break;
    case kMailEcho:
      set_msg_attr(kAttrNetExport | kAttrNetmail, false);
      if (export_flag_) set_msg_attr(kAttrEchoExport, true);
      break;
    case kMailNet:
      set_msg_attr(kAttrEchoExport, false);
      set_msg_attr(kAttrNetmail, true);
      if (export_flag_) set_msg_attr(kAttrNetExport, true);
      break;
    default:
      break;
  }
}

uint16_t HudsonBase::seek_files_to_end() {
  uint16_t error = 0;
  for (BlockFile* file : {&index_file_, &to_index_file_, &text_file_, &header_file_}) {
    uint16_t result = file->seek_to_end();
    if (error == 0) error = result;
  }
  return error;
}

// Appends the text blocks, header, recipient and index records of the message
// being built; under the base lock. On a failure the files are cut back to where
// they ended and the info in memory is restored, so that no half message is
// left and the three parallel files keep agreeing.
uint16_t HudsonBase::append_message(uint32_t* header_record) {
  // Messages whose index records are there first: a header rebuilt below
  // gets a higher number than theirs, and would hide them from the search.
  adopt_messages_of_dead_writers();
  if (uint16_t error = rebuild_derived_records(); error != 0) return error;
  int64_t blocks = 0, records = 0, index_records = 0, to_index_records = 0;
  if (uint16_t error = text_file_.size(&blocks); error != 0) return error;
  if (uint16_t error = header_file_.size(&records); error != 0) return error;
  if (uint16_t error = index_file_.size(&index_records); error != 0) return error;
  if (uint16_t error = to_index_file_.size(&to_index_records); error != 0) return error;
  // A new message appended beside records that do not line up would be
  // found under another message's header.
  if (index_records != records || to_index_records != records) return kErrorInconsistent;
  if (blocks > kMaxTextFileBlocks ||
      blocks + header_.num_blocks > int64_t{kLastAddressableBlock} + 1) {
    return kErrorTextFileFull;
  }
  // 0xFFFF marks a deleted message in the index, so it is never given out;
  // export entries hold 16-bit record numbers.
  if (info_.high_msg >= kDeletedNumber - 1 || records > 0xFFFF) return kErrorNumbersExhausted;
  // At the whole records, not at the ends of the files: a writer killed in
  // the middle of a record left a part of one there, which is written over
  // rather than built upon (the records after it would all be out of step).
  if (uint16_t error = seek_record(static_cast<uint32_t>(records)); error != 0) return error;
  if (uint16_t error = text_file_.seek(blocks); error != 0) return error;

  HudsonInfo info_before = info_;
  header_.start_block = static_cast<uint16_t>(blocks);
  *header_record = static_cast<uint32_t>(records);
  ++info_.high_msg;
  header_.msg_num = info_.high_msg;
  adjust_counts(header_.board, +1);

  // Readers take no lock and find messages through the index, so the index
  // record goes last: a message is never seen before its text and header.
  uint16_t error = 0;
  if (!write_retry(text_file_, text_buffer_.data(), header_.num_blocks)) error = last_io_error;
  if (error == 0) error = write_header_record();
  if (error == 0) error = write_to_index_record(header_.who_to.data());
  if (error == 0) error = write_index_record(header_.msg_num, header_.board);
  if (error != 0) {
    roll_back_append(*header_record, static_cast<uint32_t>(blocks));
    info_ = info_before;
  }
  return error;
}

uint16_t HudsonBase::read_header_at(uint32_t record, HudsonHeader* header) {
  std::array<uint8_t, kHeaderSize> bytes{};
  uint32_t read = 0;
  if (uint16_t error = header_file_.seek(record); error != 0) return error;
  if (!read_retry(header_file_, bytes.data(), 1, &read)) return last_io_error;
  if (read != 1) return platform::kGeneralFailure;  // cut short meanwhile
  *header = decode_header(bytes.data());
  return 0;
}

// A writer killed between the records of its message left the header (and
// the text before it) without the recipient or index record that follow it,
// and a reader does not see that message. Both records follow from the
// header alone, so they are written here, under the base lock, and the
// message is found again; nothing stored is removed. Index or recipient
// records beyond the headers have no header to come from: that base is
// damaged, and no message is added to it.
uint16_t HudsonBase::rebuild_derived_records() {
  int64_t headers = 0, index_records = 0, to_index_records = 0;
  if (uint16_t error = header_file_.size(&headers); error != 0) return error;
  if (uint16_t error = index_file_.size(&index_records); error != 0) return error;
  if (uint16_t error = to_index_file_.size(&to_index_records); error != 0) return error;
  if (index_records > headers || to_index_records > headers) return kErrorInconsistent;
  for (int64_t record = std::min(index_records, to_index_records); record < headers; ++record) {
    HudsonHeader stored;
    const uint32_t at = static_cast<uint32_t>(record);
    if (uint16_t error = read_header_at(at, &stored); error != 0) return error;
    if (record >= to_index_records) {
      const std::array<uint8_t, kToIndexSize> to_record = recipient_record_of(stored);
      if (uint16_t error = to_index_file_.seek(at); error != 0) return error;
      if (uint16_t error = write_to_index_record(to_record.data()); error != 0) return error;
    }
    if (record >= index_records) {
      if (uint16_t error = index_file_.seek(at); error != 0) return error;
      if (uint16_t error = write_index_record(index_number_of(stored), stored.board); error != 0) {
        return error;
      }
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

void HudsonBase::append_export_entry_of(const HudsonHeader& header, uint32_t record) {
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
void HudsonBase::adopt_number(const HudsonHeader& header) {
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
void HudsonBase::adopt_messages_of_dead_writers() {
  int64_t records = 0, headers = 0;
  if (index_file_.size(&records) != 0 || header_file_.size(&headers) != 0) return;
  int64_t first = std::min(records, headers);
  const uint16_t high_before = info_.high_msg;
  while (first > 0) {
    uint8_t bytes[kIndexSize];
    uint32_t read = 0;
    if (index_file_.seek(first - 1) != 0 || !read_retry(index_file_, bytes, 1, &read) || read != 1) {
      break;
    }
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
void HudsonBase::roll_back_append(uint32_t header_record, uint32_t start_block) {
  for (BlockFile* file : {&index_file_, &to_index_file_, &header_file_}) {
    if (file->seek(header_record) == 0) file->truncate();
  }
  if (text_file_.seek(start_block) == 0) text_file_.truncate();
}

uint16_t HudsonBase::write_message() {
  if (!is_valid_board(board_number_)) return kErrorBadBoard;
  keep_builder_in_bounds();
  // The text always ends with a CR; one that leaves no room for it does
  // not fit the format either.
  if (!last_char_was_cr_) put_char(kCarriageReturn);
  if (build_overflow_) return kErrorTextTooLong;
  header_.num_blocks = text_at_.block;
  text_buffer_[block_start(text_at_.block)] = static_cast<uint8_t>(text_at_.pos);
  apply_mail_type();
  header_.board = static_cast<uint8_t>(board_number_);

  bool took_lock = !is_locked_;
  if (took_lock && !lock_base()) return kErrorLockFailed;
  uint32_t header_record = 0;
  uint16_t error = append_message(&header_record);
  bool stored = error == 0;
  if (stored) {
    current_record_ = header_record;
    header_as_read_ = header_;
    as_read_record_ = header_record;
    const char* list = mail_type_ == kMailEcho  ? kEchoExportFileName
                       : mail_type_ == kMailNet ? kNetExportFileName
                                                : nullptr;
    if (list != nullptr && export_flag_) {
      error = append_export_entry(list, static_cast<uint16_t>(header_record));
    }
  }
  if (took_lock) {
    if (stored) {
      if (!unlock_base() && error == 0) error = kErrorLockFailed;
    } else {
      release_lock_without_update();
    }
  }
  if (stored && commit_after_write) commit_files();
  return error;
}

void HudsonBase::commit_files() {
  for (BlockFile* file :
       {&info_file_, &text_file_, &header_file_, &info_file_, &to_index_file_, &index_file_}) {
    flush_file(*file);
  }
}

uint16_t HudsonBase::append_export_entry(const std::string& list_name, uint16_t header_record) {
  std::string path =
      export_dir.empty() ? base_dir_ + list_name : with_backslash(export_dir) + list_name;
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
