// SPDX-License-Identifier: MIT
// EzycomBase: building and writing new messages, creating an area, and the
// summary files of the base directory.
#include <algorithm>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;

// Characters `start` to `start` + `count` - 1 (0-based) of the text, as far
// as they exist, read as a number (0 when they are not one).
int32_t number_at(const std::string& text, size_t start, size_t count) {
  if (start >= text.size()) return 0;
  return text_to_number(std::string_view(text).substr(start, count));
}

// Creates the file empty when it exists in no letter case.
void create_if_missing(const std::string& name) {
  if (file_exists(name)) return;
  BlockFile file;
  assign_file(file, name);
  if (file.create(1) == 0) file.close();
}

// Creates the file holding `length` zero bytes when it exists in no letter case.
void create_zeroed_if_missing(const std::string& name, int32_t length) {
  if (!file_exists(name)) extend_file(name, length);
}

}  // namespace

uint16_t EzycomBase::create_base(uint16_t, uint16_t) {
  if (area_number_ == 0) return kErrorBadArea;
  BlockFile header, text;
  assign_file(header, header_path());
  assign_file(text, text_path());
  uint16_t result = header.create(kHeaderSize);
  if (result == 0) result = text.create(1);
  header.close();
  text.close();

  create_if_missing(base_dir_ + kFastFileName);
  create_zeroed_if_missing(base_dir_ + kExportFileName, kExportFileSize);
  create_zeroed_if_missing(base_dir_ + kCountFileName, kCountFileSize);
  return result;
}

void EzycomBase::start_new_message() {
  reset_text_buffer();
  header_.clear();
  text_pos_ = 0;
  text_held_ = 0;
  build_overflow_ = false;
}

void EzycomBase::set_from(const std::string& name) { header_.set_who_from(name); }
void EzycomBase::set_to(const std::string& name) { header_.set_who_to(name); }
void EzycomBase::set_subject(const std::string& subject) { header_.set_subject(subject); }
void EzycomBase::set_cost(uint16_t cost) { header_.set_cost(cost); }
void EzycomBase::set_reply_to(int32_t number) {
  header_.set_prev_reply(static_cast<uint16_t>(number));
}
void EzycomBase::set_next_reply(int32_t number) {
  header_.set_next_reply(static_cast<uint16_t>(number));
}
void EzycomBase::set_date(const std::string& date) { date_text_ = date.substr(0, 8); }
void EzycomBase::set_time(const std::string& time) { time_text_ = time.substr(0, 5); }
void EzycomBase::set_dest_address(const NetAddress& address) { header_.set_dest_address(address); }
void EzycomBase::set_orig_address(const NetAddress& address) { header_.set_orig_address(address); }

void EzycomBase::put_char(uint8_t c) {
  // The buffer doubles when full. A text that reaches the 32-bit signed
  // length, or finds no memory, is refused by write_message.
  if (text_pos_ < 0) return;
  if (static_cast<size_t>(text_pos_) >= text_buffer_.size() &&
      (text_pos_ == std::numeric_limits<int32_t>::max() ||
       !make_text_room(std::min<size_t>(text_buffer_.size() * 2,
                                        std::numeric_limits<int32_t>::max())))) {
    build_overflow_ = true;
    return;
  }
  if (c == kCarriageReturn) {
    last_char_was_cr_ = true;
  } else if (c != kLineFeed) {
    last_char_was_cr_ = false;
  }
  text_buffer_[text_pos_++] = c;
}

// "MM-DD-YY" and HH:MM, read at their fixed character positions. Two-digit
// years up to 79 are 20xx.
void EzycomBase::pack_date_and_time() {
  DateTime when;
  int32_t year = number_at(date_text_, 6, 2);
  when.year = static_cast<uint16_t>(year + (year <= 79 ? 2000 : 1900));
  when.month = static_cast<uint16_t>(number_at(date_text_, 0, 2));
  when.day = static_cast<uint16_t>(number_at(date_text_, 3, 2));
  when.hour = static_cast<uint16_t>(number_at(time_text_, 0, 2));
  when.minute = static_cast<uint16_t>(number_at(time_text_, 3, 2));
  header_.set_post_date_time(pack_date_time(when));
  header_.set_second_date_time(header_.post_date_time());
}

// The text, then the header, both at the ends of their files. Called with
// the text file held deny-write, so no other writer appends in between.
uint16_t EzycomBase::append_text_and_header() {
  int64_t text_bytes = 0;
  uint16_t error = text_write_file_.size(&text_bytes);
  // text_start and text_length are signed 32-bit: the whole text must lie
  // below 2 GiB of the text file, or no reader could find its end.
  if (error == 0 && text_bytes + text_pos_ > std::numeric_limits<int32_t>::max()) {
    return kErrorTextTooLong;
  }
  if (error == 0) error = text_write_file_.seek_to_end();
  header_.set_text_start(static_cast<int32_t>(text_bytes));
  header_.set_text_length(text_pos_);
  if (error == 0) {
    error = text_write_file_.write(text_buffer_.data(), static_cast<uint32_t>(text_pos_));
  }
  // The new header goes after the last whole record: a stray partial record
  // at the end is not a message, and appending after it would misalign
  // every header from here on.
  const int32_t records = record_count();
  if (error == 0) error = header_file_.seek(records);
  if (error == 0) error = header_file_.write(header_.image().data(), 1);
  if (error == 0) {
    current_number_ = record_count();
    current_gone_ = false;
    loaded_ = header_.image();
    loaded_valid_ = true;
    loaded_number_ = current_number_;
    return 0;
  }
  // Nothing of a message that failed halfway stays: no text that no header
  // points to, no header without its whole text. The text file is still
  // held deny-write, so no other writer has appended since.
  if (header_file_.seek(records) == 0) header_file_.truncate();
  if (text_write_file_.seek(text_bytes) == 0) text_write_file_.truncate();
  return error;
}

// The summary files are never created here; one that is missing or cannot
// be opened or written is skipped.
void EzycomBase::update_summary_files() {
  if (!is_received()) {
    auto record = encode_fast_record(name_crc(header_.who_to()), area_number_, current_number_);
    BlockFile fast;
    assign_file(fast, base_dir_ + kFastFileName);
    open_mode = kSharedReadWrite;
    if (open_retry(fast, kFastRecordSize) && fast.seek_to_end() == 0) {
      fast.write(record.data(), 1);
    }
  }
  if (is_echoed()) {
    const uint8_t flag = 1;
    BlockFile exports;
    assign_file(exports, base_dir_ + kExportFileName);
    open_mode = kSharedReadWrite;
    if (open_retry(exports, 1) && exports.seek(export_flag_offset(area_number_)) == 0) {
      exports.write(&flag, 1);
    }
  }
  increase_area_count();
}

// Other Ezycom writers lock the area's two bytes of msgcount.bbs around
// their read-add-write of its count; without the same lock one of two
// concurrent increments is lost. Holding the text file does not help here:
// it shuts out only writers of the same area that open it deny-write. When
// the lock stays held past the retries the count is left alone (the message
// is stored; a count written under another writer's lock would be lost or
// would overwrite theirs).
void EzycomBase::increase_area_count() {
  BlockFile counts;
  assign_file(counts, base_dir_ + kCountFileName);
  open_mode = kSharedReadWrite;
  if (!open_retry(counts, 2)) return;
  const int32_t lock_offset = count_lock_offset(area_number_);
  if (lock_region_retry(counts, lock_offset, kCountLockLength) != 0) return;
  if (counts.seek(count_record(area_number_)) == 0) {
    uint8_t word[2] = {0, 0};
    uint32_t records = 0;
    if (counts.read(word, 1, &records) != 0 || records != 1) word[0] = word[1] = 0;
    encode_fixed16(word, static_cast<uint16_t>(decode_fixed16(word) + 1));
    if (counts.seek(count_record(area_number_)) == 0) counts.write(word, 1);
  }
  unlock_region(counts, lock_offset, kCountLockLength);
}

uint16_t EzycomBase::write_message() {
  if (uint16_t error = refuse_nul_in_text(text_buffer_.data(), static_cast<size_t>(text_pos_))) {
    status_ = error;
    return error;
  }
  if (!last_char_was_cr_) put_char(kCarriageReturn);
  put_char(0x00);
  if (build_overflow_) {
    status_ = kErrorTextTooLong;
    return status_;
  }
  pack_date_and_time();
  if (area_number_ == 0) {
    status_ = kErrorBadArea;
    return status_;
  }

  // Taking the lock follows a pack that replaced the header file while
  // this writer waited for it: appending to the old one would lose the
  // message.
  status_ = take_writer_lock();
  if (status_ != 0) return status_;
  status_ = append_text_and_header();
  if (status_ == 0) update_summary_files();
  // Released on failure too: holding the text file would shut every other
  // writer out of the area until this base is closed.
  const uint16_t release_error = release_writer_lock();
  if (status_ == 0) status_ = release_error;
  return status_;
}

}  // namespace morvalen
