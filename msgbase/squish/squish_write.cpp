// SPDX-License-Identifier: MIT
// Building and writing Squish messages: choosing a frame (best-fit reuse of
// a free frame, or appending at the end of the data file), linking it into
// the message chain, the index record and unique number, purging down to
// the base's maximum, and creating an empty base.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/core/date_time.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

// The date and time texts of a message being built; a missing or bad
// piece counts as 0. Two-digit years above 79 are 19xx, the others 20xx.
DateTime parse_date_time(const std::string& date, const std::string& time) {
  auto piece = [](const std::string& text, size_t from) {
    return static_cast<uint16_t>(text_to_number(text.size() > from ? text.substr(from, 2) : ""));
  };
  DateTime d;
  uint16_t year = piece(date, 6);
  d.year = static_cast<uint16_t>(year > 79 ? 1900 + year : 2000 + year);
  d.month = piece(date, 0);
  d.day = piece(date, 3);
  d.hour = piece(time, 0);
  d.minute = piece(time, 3);
  return d;
}

}  // namespace

void SquishBase::start_new_message() {
  work_.message_header = SquishMessageHeader{};
  work_.frame_header = SquishFrameHeader{};
  clear_message_text();
  work_.text_overflow = false;
  // A long text's buffer is not kept for the next, mostly short, message.
  if (work_.text.size() > (size_t{1} << 20)) work_.text.assign(kSquishTextBufferSize, 0);
  work_.date_text.clear();
  work_.time_text.clear();
}

void SquishBase::set_from(const std::string& name) {
  text_to_fixed(name, kSquishNameField, work_.message_header.from_name.data());
}
void SquishBase::set_to(const std::string& name) {
  text_to_fixed(name, kSquishNameField, work_.message_header.to_name.data());
}
void SquishBase::set_subject(const std::string& subject) {
  text_to_fixed(subject, kSquishSubjectField, work_.message_header.subject.data());
}
void SquishBase::set_date(const std::string& date) { work_.date_text = date.substr(0, 8); }
void SquishBase::set_time(const std::string& time) { work_.time_text = time.substr(0, 8); }
void SquishBase::set_dest_address(const NetAddress& address) {
  work_.message_header.dest_address = address;
}
void SquishBase::set_orig_address(const NetAddress& address) {
  work_.message_header.orig_address = address;
}
void SquishBase::set_reply_to(int32_t number) {
  work_.message_header.reply_to = static_cast<uint32_t>(number);
}
void SquishBase::set_next_reply(int32_t number) {
  work_.message_header.replies[0] = static_cast<uint32_t>(number);
}

// The buffer grows as the text does: a text is stored whole or, when it
// cannot be held, not at all (write_message then fails).
void SquishBase::put_char(uint8_t c) {
  if (work_.text_overflow) return;
  // A text read last is added to where it lies.
  if (text_in_window_ && !keep_text_out_of_window()) work_.text_overflow = true;
  if (work_.text_overflow) return;
  if (work_.text_length >= work_.text.size()) {
    try {
      work_.text.resize(std::max<size_t>(kSquishTextBufferSize, work_.text.size() * 2));
    } catch (const std::bad_alloc&) {
      work_.text_overflow = true;
      return;
    }
  }
  work_.text[work_.text_length++] = c;
}

void SquishBase::write_message_text(uint32_t frame_offset) {
  drop_window();
  const int64_t text_area =
      int64_t{frame_offset} + work_.layout.frame_header_length + kSquishMessageHeaderSize;
  work_.last_error = 0;
  if (!write_retry_at(work_.data_file, text_area, work_.text.data(), work_.text_length)) {
    work_.last_error = last_io_error;
  }
}

// The frame header, the message header and the text in one write: a
// writer killed part way leaves either nothing of the frame or all of it,
// never a frame whose header promises a text that is not there.
bool SquishBase::write_whole_frame(const SquishFrameHeader& frame, uint32_t offset) {
  drop_window();
  const size_t header_room = work_.layout.frame_header_length;
  const size_t total = header_room + kSquishMessageHeaderSize + work_.text_length;
  try {
    frame_out_.assign(total, 0);
  } catch (const std::bad_alloc&) {
    work_.last_error = kSquishTextTooLong;
    return false;
  }
  encode_frame_header(frame, frame_out_.data());
  encode_message_header(work_.message_header, frame_out_.data() + header_room);
  if (work_.text_length > 0) {
    std::memcpy(frame_out_.data() + header_room + kSquishMessageHeaderSize, work_.text.data(),
                work_.text_length);
  }
  work_.last_error = 0;
  if (!write_retry_at(work_.data_file, offset, frame_out_.data(), static_cast<uint32_t>(total))) {
    work_.last_error = last_io_error;
    return false;
  }
  // A long text's copy is not kept for the next, mostly short, message.
  if (frame_out_.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(frame_out_);
  return true;
}

// The new message's record goes straight to the end of the index file.
bool SquishBase::append_index_record(const SquishIndexRecord& record) {
  // Records changed in memory go first, so that the file holds every
  // record before the new one: written past its end, the new record would
  // leave a gap that reads as a record of zeros.
  if (index_dirty_first_ != UINT32_MAX) save_index();
  std::array<uint8_t, kSquishIndexRecordSize> bytes{};
  encode_index_record(record, bytes.data());
  const uint32_t at = static_cast<uint32_t>(index_.size());
  if (!index_image_to_end_ || index_file_records_ != at) {
    // The file's end is not where memory's is (a failed write): the record
    // is written with the others at unlock.
    index_.push_back(record);
    mark_index_dirty(at, at + 1);
    return true;
  }
  if (!write_retry_at(work_.index_file, at, bytes.data(), 1)) {
    work_.last_error = last_io_error;
    return false;
  }
  index_.push_back(record);
  index_file_records_ = at + 1;
  index_image_records_ = at + 1 - index_image_first_;
  return true;
}

void SquishBase::link_at_end_of_message_chain(SquishFrameHeader& header, uint32_t offset) {
  SquishBaseHeader& base = work_.base_header;
  header.prev_frame = 0;
  if (base.last_frame != 0 && index_from_cache_ && base.last_frame == last_written_frame_ &&
      frame_in_bounds(base.last_frame)) {
    // Nobody has changed the base since our last write, and that write's
    // frame ends the chain: its header is known without reading it.
    SquishFrameHeader before = last_written_header_;
    before.next_frame = offset;
    write_frame_header(before, base.last_frame);
    header.prev_frame = base.last_frame;
  } else if (base.last_frame != 0) {
    link_frame_after(header, base.last_frame, offset);
  } else {
    base.first_frame = offset;
  }
  base.last_frame = offset;
}

// The order of the steps is what lets any kill leave a base that the next
// writer mends (repair_unfinished_change) and that readers can read
// meanwhile: the whole frame first, where nothing refers to it yet; then its
// index record, which makes it a message for every reader; then the link
// from the chain's last frame; the base header last, at unlock. A writer
// killed after the frame leaves an unused frame past the end of the used
// file, which the next message overwrites; one killed after the index
// record leaves more records than the base header counts, which the next
// writer's lock finishes linking.
uint16_t SquishBase::write_message() {
  if (uint16_t error = refuse_nul_in_text(work_.text.data(), work_.text_length)) return error;
  put_char(0);
  if (work_.text_overflow) return kSquishTextTooLong;
  const DateTime written = parse_date_time(work_.date_text, work_.time_text);
  SquishMessageHeader& message = work_.message_header;
  std::string fts = format_date(written, "DD NNN YY  ") + work_.time_text.substr(0, 5) + ":00";
  message.fts_date.fill(0);
  text_to_fixed(fts, message.fts_date.size(), message.fts_date.data());
  message.date_written = packed_to_squish_date(pack_date_time(written));
  message.date_arrived = packed_to_squish_date(now_packed());

  // Offsets and lengths in the data file are 32-bit: a frame must end
  // below 4 GiB.
  const uint64_t needed64 = uint64_t{work_.text_length} + kSquishMessageHeaderSize;
  if (needed64 + work_.layout.frame_header_length + work_.layout.base_header_length >
      UINT32_MAX) {
    return kSquishTextTooLong;
  }

  bool took_lock = false;
  if (!work_.locked) {
    if (!lock_for_write()) return platform::kAccessDenied;
    took_lock = true;
  }
  if (!index_table_ok_) {
    work_.last_error = kSquishNoIndexTable;
    if (took_lock) unlock_base();
    return kSquishNoIndexTable;
  }

  SquishBaseHeader& base = work_.base_header;
  const uint32_t needed = static_cast<uint32_t>(needed64);
  const FreeFrame place = find_free_frame(needed);
  if (place.length == 0 &&
      uint64_t{place.offset} + work_.layout.frame_header_length + needed > UINT32_MAX) {
    if (took_lock) unlock_base();
    return kSquishTextTooLong;
  }

  SquishFrameHeader frame;
  frame.frame_id = kSquishFrameId;
  frame.frame_length = place.length;
  frame.message_length = needed;
  frame.frame_type = kSquishMessageFrame;
  if (place.length == 0) frame.frame_length = needed;
  // A write that fails (a full disk) leaves the chain, the end of the used
  // file and the index as they were, and the caller gets the error instead
  // of a message in the index whose frame is not there. A reused free frame
  // that could not be written stays out of the free chain; no message is
  // lost by that.
  frame.prev_frame = frame_in_bounds(base.last_frame) ? base.last_frame : 0;
  const uint32_t umsgid = base.next_umsgid;
  const SquishIndexRecord record{
      place.offset, umsgid, name_hash(fixed_to_text(message.to_name.data(), kSquishNameField))};
  if (!write_whole_frame(frame, place.offset) || !append_index_record(record)) {
    const uint16_t error = work_.last_error;
    if (took_lock) unlock_base();
    work_.last_error = error;
    return error;
  }
  if (place.length == 0) base.end_offset = place.offset + work_.layout.frame_header_length + needed;
  const uint32_t written_prev = frame.prev_frame;
  link_at_end_of_message_chain(frame, place.offset);
  if (frame.prev_frame != written_prev) write_frame_header(frame, place.offset);
  work_.frame_header = frame;
  last_written_frame_ = place.offset;
  last_written_header_ = frame;

  base.message_count = static_cast<uint32_t>(index_.size());
  base.next_umsgid = umsgid + 1;
  base.highest_message = base.message_count;

  purge_to_maximum();
  // The new message is the current one.
  work_.position = static_cast<int32_t>(index_.size());
  work_.position_after_delete = false;
  work_.frame_offset = place.offset;
  work_.umsgid = umsgid;
  work_.header_loaded = true;
  encode_message_header(message, header_as_read_.data());

  if (took_lock) unlock_base();
  return 0;
}

SquishBase::FreeFrame SquishBase::find_free_frame(uint32_t needed) {
  if (!work_.free_cache_valid) build_free_cache();
  SquishBaseHeader& base = work_.base_header;
  for (;;) {
    // Best fit: the smallest frame longer than needed; the first of equals.
    size_t best = free_cache_.size();
    for (size_t k = 0; k < work_.free_cache_count; ++k) {
      const FreeFrame& entry = free_cache_[k];
      if (entry.offset == 0 && entry.length == 0) continue;
      if (entry.length > needed &&
          (best == free_cache_.size() || entry.length < free_cache_[best].length)) {
        best = k;
      }
    }
    // A damaged end_offset must not put a frame over the base header.
    if (best == free_cache_.size())
      return {std::max(base.end_offset, work_.layout.base_header_length), 0};

    const uint32_t offset = free_cache_[best].offset;
    free_cache_[best] = FreeFrame{};
    SquishFrameHeader frame;
    // Never hand out a frame that is not what the cache says: a live
    // message frame, or one too short for the message.
    if (!frame_in_bounds(offset) || !read_frame_header(frame, offset) ||
        frame.frame_type != kSquishFreeFrame || frame.frame_length <= needed) {
      continue;
    }
    unlink_frame(frame);
    if (frame.prev_frame == 0) base.first_free_frame = frame.next_frame;
    if (frame.next_frame == 0) base.last_free_frame = frame.prev_frame;
    return {offset, frame.frame_length};
  }
}

void SquishBase::purge_to_maximum() {
  if (!index_table_ok_) {
    work_.last_error = kSquishNoIndexTable;
    return;
  }
  bool took_lock = false;
  if (!work_.locked) {
    if (!lock_base()) return;
    took_lock = true;
  }
  const int32_t max_messages = static_cast<int32_t>(work_.base_header.max_messages);
  const int32_t skip_count = static_cast<int32_t>(work_.base_header.skip_count);
  if (max_messages > 0 && max_messages > skip_count && skip_count >= 0) {
    // A purge rewrites every record after the one it removes: they must be
    // the file's as it is, not a table kept from an earlier lock.
    if (index_from_cache_ && static_cast<int32_t>(index_.size()) > max_messages) load_index();
    while (static_cast<int32_t>(index_.size()) > max_messages) {
      const size_t before = index_.size();
      delete_by_umsgid(index_[static_cast<size_t>(skip_count)].umsgid);
      if (index_.size() == before) break;  // a damaged frame: stop rather than spin
    }
  }
  if (took_lock) unlock_base();
}

SquishBaseHeader SquishBase::fresh_base_header(uint16_t max_messages, uint16_t keep_days) const {
  SquishBaseHeader header;
  header.header_length = kSquishDefaultBaseHeaderLength;
  header.frame_header_size = static_cast<uint16_t>(squish_layout.frame_header_length);
  header.next_umsgid = 1;
  header.end_offset = kSquishDefaultBaseHeaderLength;
  header.max_messages = max_messages;
  header.keep_days = keep_days;
  text_to_fixed(work_.base_path.substr(0, kSquishBaseNameMax), header.base_name.size(),
                header.base_name.data());
  return header;
}

uint16_t SquishBase::create_base(uint16_t max_messages, uint16_t keep_days) {
  if (work_.data_file.is_open()) return kSquishDataFileOpen;
  const SquishBaseHeader header = fresh_base_header(max_messages, keep_days);

  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  encode_base_header(header, bytes.data());
  // Created empty when missing; an existing file is left as it is. The
  // data file comes last: its presence is what makes a base exist, so a
  // creator killed part way leaves no base that cannot be opened, and the
  // next creator simply creates it again.
  write_file_block(file_name(kSquishIndexExtension), nullptr, 0);
  write_file_block(file_name(kSquishLastReadExtension), nullptr, 0);
  return write_file_block(file_name(kSquishDataExtension), bytes.data(),
                          kSquishDefaultBaseHeaderLength);
}

}  // namespace morvalen
