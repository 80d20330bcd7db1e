// SPDX-License-Identifier: MIT
// Storing Squish messages: the frame's data as other Squish programs write
// it, choosing a frame (best-fit reuse of a free frame, or appending at the
// end of the data file), linking it into the message chain, the index
// record and unique number, purging down to the base's maximum, and
// creating an empty base.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/core/date_time.h"
#include "msgbase/core/text.h"
#include "msgbase/squish/squish_engine.h"

namespace morvalen {
namespace {

bool holds_line_end(std::string_view line) {
  for (char c : line) {
    if (c == '\r' || c == '\n' || c == '\0' || c == kControlMark) return true;
  }
  return false;
}

// The data of a message frame after its header: the control area, then the
// text. The control area is every control line behind 0x01, none ended,
// then one NUL (none at all without control lines), as every Squish program
// writes it; the text is the body, then the trailer (SEEN-BY, PATH, Via,
// also where they came among the control lines) as lines of the text, then
// a NUL.
uint16_t frame_data(const MessageValue& message, std::vector<uint8_t>* data,
                    uint32_t* control_length) {
  std::vector<std::string> trailer;
  size_t control = 0;
  for (const std::string& line : message.control_lines) {
    if (line.empty() || is_trailer_line(line)) continue;
    if (holds_line_end(line)) return kSquishBadControlLine;
    control += 1 + line.size();
  }
  if (control > 0) ++control;
  for (const std::string& line : message.control_lines) {
    if (!line.empty() && is_trailer_line(line)) trailer.push_back(line);
  }
  trailer.insert(trailer.end(), message.trailer.begin(), message.trailer.end());
  const std::string text = compose_text({}, message.body, trailer);
  if (uint16_t error = refuse_nul_in_text(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return error;
  }
  try {
    data->clear();
    data->reserve(control + text.size() + 1);
  } catch (const std::bad_alloc&) {
    return kSquishTextTooLong;
  }
  for (const std::string& line : message.control_lines) {
    if (line.empty() || is_trailer_line(line)) continue;
    data->push_back(static_cast<uint8_t>(kControlMark));
    data->insert(data->end(), line.begin(), line.end());
  }
  if (control > 0) data->push_back(0);
  data->insert(data->end(), text.begin(), text.end());
  data->push_back(0);
  *control_length = static_cast<uint32_t>(control);
  return 0;
}

SquishMessageHeader message_header_of(const Header& h) {
  SquishMessageHeader m;
  // Without echoed the message waits for export, as every new message of
  // the format does: the scanned bit is the mail processor's to set.
  m.attributes = squish_attribute_bits(0, h.attributes, Attributes{});
  text_to_fixed(h.from, kSquishNameField, m.from_name.data());
  text_to_fixed(h.to, kSquishNameField, m.to_name.data());
  text_to_fixed(h.subject, kSquishSubjectField, m.subject.data());
  m.orig_address = h.orig;
  m.dest_address = h.dest;
  set_squish_written(h.written, &m);
  m.date_arrived = packed_to_squish_date(now_packed());
  m.reply_to = static_cast<uint32_t>(h.reply_to);
  m.replies[0] = static_cast<uint32_t>(h.next_reply);
  return m;
}

}  // namespace

// The frame header, the message header and the frame's data in one write:
// a writer killed part way leaves either nothing of the frame or all of it,
// never a frame whose header promises a text that is not there.
bool SquishEngine::write_whole_frame(const SquishFrameHeader& frame,
                                     const SquishMessageHeader& header,
                                     const std::vector<uint8_t>& data, uint32_t offset) {
  drop_window();
  const size_t header_room = layout_.frame_header_length;
  const size_t total = header_room + kSquishMessageHeaderSize + data.size();
  try {
    frame_out_.assign(total, 0);
  } catch (const std::bad_alloc&) {
    last_error_ = kSquishTextTooLong;
    return false;
  }
  encode_frame_header(frame, frame_out_.data());
  encode_message_header(header, frame_out_.data() + header_room);
  if (!data.empty()) {
    std::memcpy(frame_out_.data() + header_room + kSquishMessageHeaderSize, data.data(), data.size());
  }
  last_error_ = 0;
  if (!write_retry_at(data_file_, offset, frame_out_.data(), static_cast<uint32_t>(total))) {
    last_error_ = last_io_error;
    return false;
  }
  // A long text's copy is not kept for the next, mostly short, message.
  if (frame_out_.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(frame_out_);
  return true;
}

// The new message's record goes straight to the end of the index file.
bool SquishEngine::append_index_record(const SquishIndexRecord& record) {
  // Records changed in memory go first, so that the file holds every
  // record before the new one: written past its end, the new record would
  // leave a gap that reads as a record of zeros.
  if (index_dirty_first_ != UINT32_MAX) save_index();
  std::array<uint8_t, kSquishIndexRecordSize> bytes{};
  encode_index_record(record, bytes.data());
  const uint32_t at = static_cast<uint32_t>(index_.size());
  const bool ascends = index_.empty() || index_.back().umsgid < record.umsgid;
  if (!index_image_to_end_ || index_file_records_ != at) {
    // The file's end is not where memory's is (a failed write): the record
    // is written with the others at unlock.
    index_.push_back(record);
    index_ascending_ = index_ascending_ && ascends;
    index_changed();
    mark_index_dirty(at, at + 1);
    return true;
  }
  if (!write_retry_at(index_file_, at, bytes.data(), 1)) {
    last_error_ = last_io_error;
    return false;
  }
  index_.push_back(record);
  index_ascending_ = index_ascending_ && ascends;
  index_changed();
  index_file_records_ = at + 1;
  index_image_records_ = at + 1 - index_image_first_;
  return true;
}

void SquishEngine::link_at_end_of_message_chain(SquishFrameHeader& header, uint32_t offset) {
  SquishBaseHeader& base = base_header_;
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
Status SquishEngine::append(const MessageValue& message, MessageKey* key) {
  *key = 0;
  if (read_only_) return Status(StatusCode::kReadOnly, platform::kAccessDenied, base_path_);
  ReadOnlyFileAccess access(read_only_);
  std::vector<uint8_t> data;
  uint32_t control_length = 0;
  if (uint16_t error = frame_data(message, &data, &control_length); error != 0) {
    return error == kSquishBadControlLine ? Status(StatusCode::kInvalid, error, "control_lines")
                                          : failure(error);
  }
  const SquishMessageHeader header = message_header_of(message.header);

  // Offsets and lengths in the data file are 32-bit: a frame must end
  // below 4 GiB.
  const uint64_t needed64 = uint64_t{data.size()} + kSquishMessageHeaderSize;
  if (needed64 + layout_.frame_header_length + layout_.base_header_length > UINT32_MAX) {
    return failure(kSquishTextTooLong);
  }

  position_ = 0;
  bool took = false;
  if (Status locked = take_change_lock(false, false, &took); !locked.ok()) return locked;
  auto fail = [&](uint16_t error) {
    release_change_lock(took);
    return failure(error);
  };
  if (!index_table_ok_) return fail(kSquishNoIndexTable);

  SquishBaseHeader& base = base_header_;
  const uint32_t needed = static_cast<uint32_t>(needed64);
  const FreeFrame place = find_free_frame(needed);
  if (place.length == 0 &&
      uint64_t{place.offset} + layout_.frame_header_length + needed > UINT32_MAX) {
    return fail(kSquishTextTooLong);
  }

  SquishFrameHeader frame;
  frame.frame_id = kSquishFrameId;
  frame.frame_length = place.length == 0 ? needed : place.length;
  frame.message_length = needed;
  frame.control_length = control_length;
  frame.frame_type = kSquishMessageFrame;
  // A write that fails (a full disk) leaves the chain, the end of the used
  // file and the index as they were, and the caller gets the error instead
  // of a message in the index whose frame is not there. A reused free frame
  // that could not be written stays out of the free chain; no message is
  // lost by that.
  frame.prev_frame = frame_in_bounds(base.last_frame) ? base.last_frame : 0;
  const uint32_t umsgid = base.next_umsgid;
  const SquishIndexRecord record{
      place.offset, umsgid, name_hash(fixed_to_text(header.to_name.data(), kSquishNameField))};
  if (!write_whole_frame(frame, header, data, place.offset) || !append_index_record(record)) {
    return fail(last_error_);
  }
  if (place.length == 0) base.end_offset = place.offset + layout_.frame_header_length + needed;
  const uint32_t written_prev = frame.prev_frame;
  link_at_end_of_message_chain(frame, place.offset);
  if (frame.prev_frame != written_prev) write_frame_header(frame, place.offset);
  last_written_frame_ = place.offset;
  last_written_header_ = frame;

  base.message_count = static_cast<uint32_t>(index_.size());
  base.next_umsgid = umsgid + 1;
  base.highest_message = base.message_count;

  purge_to_maximum();
  *key = umsgid;
  if (took && !unlock_base()) return failure(last_error_);
  just_written_.valid = true;
  just_written_.umsgid = umsgid;
  just_written_.frame_offset = place.offset;
  just_written_.frame = frame;
  encode_message_header(header, just_written_.header.data());
  return Status();
}

SquishEngine::FreeFrame SquishEngine::find_free_frame(uint32_t needed) {
  if (!free_cache_valid_) build_free_cache();
  SquishBaseHeader& base = base_header_;
  for (;;) {
    // Best fit: the smallest frame longer than needed; the first of equals.
    size_t best = free_cache_.size();
    for (size_t k = 0; k < free_cache_count_; ++k) {
      const FreeFrame& entry = free_cache_[k];
      if (entry.offset == 0 && entry.length == 0) continue;
      if (entry.length > needed &&
          (best == free_cache_.size() || entry.length < free_cache_[best].length)) {
        best = k;
      }
    }
    // A damaged end_offset must not put a frame over the base header.
    if (best == free_cache_.size()) return {std::max(base.end_offset, layout_.base_header_length), 0};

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

// Run by append while it holds the lock.
void SquishEngine::purge_to_maximum() {
  if (!index_table_ok_) {
    last_error_ = kSquishNoIndexTable;
    return;
  }
  const int32_t max_messages = static_cast<int32_t>(base_header_.max_messages);
  const int32_t skip_count = static_cast<int32_t>(base_header_.skip_count);
  if (max_messages <= 0 || max_messages <= skip_count || skip_count < 0) return;
  // A purge rewrites every record after the one it removes: they must be
  // the file's as it is, not a table kept from an earlier lock.
  if (index_from_cache_ && static_cast<int32_t>(index_.size()) > max_messages) load_index();
  while (static_cast<int32_t>(index_.size()) > max_messages) {
    const size_t before = index_.size();
    delete_by_umsgid(index_[static_cast<size_t>(skip_count)].umsgid);
    if (index_.size() == before) break;  // a damaged frame: stop rather than spin
  }
}

void SquishEngine::add_to_free_cache(uint32_t offset, uint32_t length) {
  for (size_t k = 0; k < free_cache_.size(); ++k) {
    if (free_cache_[k].offset == 0 && free_cache_[k].length == 0) {
      free_cache_[k] = {offset, length};
      free_cache_count_ = std::max(free_cache_count_, k + 1);
      return;
    }
  }
}

void SquishEngine::build_free_cache() {
  std::fill(free_cache_.begin(), free_cache_.end(), FreeFrame{});
  free_cache_valid_ = true;
  size_t count = 0;
  uint32_t offset = base_header_.first_free_frame;
  while (offset != 0 && count < free_cache_.size()) {
    SquishFrameHeader frame;
    if (!read_frame_header(frame, offset)) break;
    free_cache_[count++] = {offset, frame.frame_length};
    offset = frame.next_frame;
  }
  free_cache_count_ = count;
}

SquishBaseHeader SquishEngine::fresh_base_header(uint32_t max_messages, uint16_t keep_days) const {
  SquishBaseHeader header;
  header.header_length = kSquishDefaultBaseHeaderLength;
  header.frame_header_size = static_cast<uint16_t>(squish_layout.frame_header_length);
  header.next_umsgid = 1;
  header.end_offset = kSquishDefaultBaseHeaderLength;
  header.max_messages = max_messages;
  header.keep_days = keep_days;
  text_to_fixed(base_path_.substr(0, kSquishBaseNameMax), header.base_name.size(),
                header.base_name.data());
  return header;
}

Status SquishEngine::create(uint32_t max_messages, uint32_t keep_days) {
  if (data_file_.is_open()) return failure(kSquishDataFileOpen);
  const SquishBaseHeader header =
      fresh_base_header(max_messages, static_cast<uint16_t>(std::min<uint32_t>(keep_days, 0xFFFF)));
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  encode_base_header(header, bytes.data());
  // Created empty when missing; an existing file is left as it is. The
  // data file comes last: its presence is what makes a base exist, so a
  // creator killed part way leaves no base that cannot be opened, and the
  // next creator simply creates it again.
  write_file_block(file_name(kSquishIndexExtension), nullptr, 0);
  write_file_block(file_name(kSquishLastReadExtension), nullptr, 0);
  const uint16_t error =
      write_file_block(file_name(kSquishDataExtension), bytes.data(), kSquishDefaultBaseHeaderLength);
  return Status::from_platform(error, file_name(kSquishDataExtension));
}

}  // namespace morvalen
