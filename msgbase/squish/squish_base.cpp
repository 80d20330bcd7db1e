// SPDX-License-Identifier: MIT
// Opening a Squish area, the base lock, the in-memory index, positioning,
// reading headers and text, attributes, rewriting and deleting.
#include "msgbase/squish/squish_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;

}  // namespace

SquishBase::SquishBase() : free_cache_(kSquishFreeCacheEntries) {
  work_.text.assign(kSquishTextBufferSize, 0);
  work_.layout = squish_layout;
}

SquishBase::~SquishBase() {
  close_data_file();
  close_index_file();
}

std::string SquishBase::file_name(const char* extension) const {
  return work_.base_path + extension;
}

void SquishBase::set_error_if(uint16_t error) {
  if (error != 0) work_.last_error = error;
}

void SquishBase::set_base_path(const std::string& path) {
  work_.base_path = squish::base_path_of(path);
}

// ---- Files and the base header ----

uint16_t SquishBase::open_base() {
  if (!work_.data_file.is_open() && !work_.index_file.is_open()) {
    choose_files();
    // Staged files go when their switch is finished, which another
    // program may do between the look and the open: the base's own files
    // then hold what they did.
    if (work_.on_staged_files && open_index_file() != 0) {
      work_.data_name.clear();
      work_.index_name.clear();
      work_.on_staged_files = false;
    }
  }
  if (open_index_file() != 0) return kSquishIndexUnavailable;
  uint16_t result = open_data_file();
  load_index();
  return result;
}

uint16_t SquishBase::close_base() {
  close_data_file();
  close_index_file();
  return 0;
}

bool SquishBase::base_exists() { return file_exists(file_name(kSquishDataExtension)); }

uint16_t SquishBase::open_index_file() {
  if (work_.index_file.is_open()) return 0;
  assign_file(work_.index_file, work_.index_name.empty() ? file_name(kSquishIndexExtension)
                                                          : work_.index_name);
  open_mode = kSharedReadWrite;
  if (!open_retry(work_.index_file, kSquishIndexRecordSize)) return last_io_error;
  return 0;
}

uint16_t SquishBase::open_data_file() {
  if (work_.data_file.is_open()) return 0;
  assign_file(work_.data_file,
              work_.data_name.empty() ? file_name(kSquishDataExtension) : work_.data_name);
  open_mode = kSharedReadWrite;
  if (!open_retry(work_.data_file, 1)) return last_io_error;

  std::array<uint8_t, 2> length_field{};
  uint32_t got = 0;
  if (!read_retry(work_.data_file, length_field.data(), 2, &got)) return last_io_error;
  uint32_t header_length = got == 2 ? decode_fixed16(length_field.data()) : 0;
  if (header_length == 0) header_length = squish_layout.base_header_length;
  // A header too short to hold the fields used here would have them
  // written back into whatever follows it.
  if (header_length > kSquishMaxBaseHeaderLength || header_length < squish_base_header::kTrailing) {
    return kSquishHeaderTooLong;
  }
  squish_layout.base_header_length = header_length;
  work_.layout = squish_layout;
  read_base_header();
  return 0;
}

uint16_t SquishBase::close_data_file() {
  drop_window();
  if (work_.locked) {
    unlock_region(work_.data_file, 0, 1);
    work_.locked = false;
  }
  return work_.data_file.is_open() ? work_.data_file.close() : 0;
}

uint16_t SquishBase::close_index_file() {
  return work_.index_file.is_open() ? work_.index_file.close() : 0;
}

// ---- A pack's switch to its packed files ----

void SquishBase::choose_files() {
  const squish::SquishFileNames names = squish::current_file_names(work_.base_path);
  work_.data_name = names.data;
  work_.index_name = names.index;
  work_.on_staged_files = names.staged;
}

// Both files again, as choose_files names them now. Only without the lock.
void SquishBase::reopen_files() {
  close_data_file();
  close_index_file();
  index_cache_valid_ = false;
  work_.free_cache_valid = false;
  open_index_file();
  open_data_file();
}

// A reader that opened the staged files of an interrupted pack goes back
// to the base's own once the switch is finished (they then hold what the
// staged ones did, and the mail written since); one that opened the base's
// own files while a killed pack's switch is unfinished reads the staged
// ones meanwhile. One stat when nothing changed.
void SquishBase::follow_pack_switch() {
  if (work_.locked) return;
  if (!work_.on_staged_files && !squish::pack_record_present(work_.base_path)) return;
  const squish::SquishFileNames names = squish::current_file_names(work_.base_path);
  if (names.staged == work_.on_staged_files) return;
  work_.data_name = names.data;
  work_.index_name = names.index;
  work_.on_staged_files = names.staged;
  reopen_files();
}

// Under the lock, before anything is changed: an interrupted pack's switch
// is finished first, so that no change goes into files about to be copied
// over. A program that only reads never does it.
bool SquishBase::finish_interrupted_pack() {
  if (read_only_file_access || !squish::pack_record_present(work_.base_path)) return true;
  std::string failure;
  if (squish::finish_pending_pack(work_.base_path, work_.data_file, work_.index_file, &failure)) {
    return true;
  }
  work_.last_error = platform::kAccessDenied;
  return false;
}

void SquishBase::read_base_header() {
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  const uint32_t length = work_.layout.base_header_length;
  uint32_t got = 0;
  header_read_ok_ = false;
  if (!read_retry_at(work_.data_file, 0, bytes.data(), length, &got)) {
    work_.last_error = last_io_error;
    return;
  }
  if (got < length) {
    // Keep what was known rather than work on a cut header.
    work_.last_error = kSquishShortRead;
    return;
  }
  work_.base_header = decode_base_header(bytes.data());
  read_header_bytes_ = bytes;
  header_read_ok_ = true;
  uint16_t frame_header_size = work_.base_header.frame_header_size;
  if (frame_header_size >= kSquishFrameHeaderSize) {
    work_.layout.frame_header_length = frame_header_size;
    squish_layout.frame_header_length = frame_header_size;
  }
}

void SquishBase::write_base_header() {
  drop_window();
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  encode_base_header(work_.base_header, bytes.data());
  if (!write_retry_at(work_.data_file, 0, bytes.data(), work_.layout.base_header_length)) {
    work_.last_error = last_io_error;
  }
}

uint32_t SquishBase::get_first_frame() { return work_.base_header.first_frame; }
uint32_t SquishBase::get_high_water() { return work_.base_header.high_water; }

// ---- The base lock ----

bool SquishBase::lock_base() { return lock_for_write(); }

void SquishBase::take_base_lock() {
  // Changes go only to the base's own files, locked on their own data file.
  if (work_.on_staged_files && !read_only_file_access) {
    work_.data_name.clear();
    work_.index_name.clear();
    work_.on_staged_files = false;
    reopen_files();
  }
  work_.locked = lock_region_retry(work_.data_file, 0, 1) == 0;
  if (work_.locked && !finish_interrupted_pack()) {
    unlock_region(work_.data_file, 0, 1);
    work_.locked = false;
  }
  // Work on the area as it is now, whoever changed it last.
  index_from_cache_ = false;
  drop_window();
  read_header_bytes_.fill(0);
  read_base_header();
  work_.free_cache_valid = false;
  // Whether nobody has changed the base since the index in memory was
  // last the file's: then the records a change does not reread still are.
  lock_found_seen_header_ =
      work_.locked && header_read_ok_ && seen_header_valid_ &&
      std::equal(seen_header_bytes_.begin(),
                 seen_header_bytes_.begin() + work_.layout.base_header_length,
                 read_header_bytes_.begin());
}

// The lock for rewriting or deleting the message whose header was read
// last. Whenever we do not hold the lock the index is another program's to
// change, so whatever we change and write back must come from the file as
// it is under this lock; but rereading all of it for every message made a
// pass over an area cost the square of its size. Only the part the change
// needs is read again: the message's own record, and for a delete every
// record after it too, since they all move up one place. That part stands
// only if it still begins with this message (same unique number, same
// frame) at its position in memory: then the file holds as many records
// before it as memory does, and those are neither read nor written, so
// another program's changes to them stay as it made them. When it does not
// (the message moved or went, memory no longer stands on it, the read
// failed), the whole index is read again, as lock_base does.
bool SquishBase::lock_for_read_message(bool with_following_records) {
  take_base_lock();
  const uint32_t header_count = work_.base_header.message_count;
  if (work_.locked && !header_read_ok_) {
    // A header that could not be read is not written back (lock_for_write).
    unlock_region(work_.data_file, 0, 1);
    work_.locked = false;
  }
  if (!work_.locked) {
    load_index();
    return false;
  }
  // A base some writer left unfinished (more or fewer records than the
  // header counts) is mended first, with the whole index, as any writer's
  // lock does.
  if (!load_index_part(with_following_records) || index_file_records_ != header_count) {
    load_index();
    repair_unfinished_change(header_count);
  }
  return true;
}

bool SquishBase::unlock_base() {
  if (!work_.locked) return false;
  const uint16_t error_before = work_.last_error;
  work_.last_error = 0;
  write_base_header();
  save_index();
  // The index in memory is the file's now when the whole of it was read
  // under this lock, or when nobody else had changed the base since it last
  // was (the records not reread are then still the file's).
  const bool whole_index = index_table_ok_ && index_image_first_ == 0 && index_image_to_end_ &&
                           index_file_records_ == index_.size();
  if (work_.last_error == 0) {
    remember_index_cache();
    if (whole_index || lock_found_seen_header_) {
      std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
      encode_base_header(work_.base_header, bytes.data());
      remember_seen_header(bytes.data());
    } else {
      seen_header_valid_ = false;
    }
  } else {
    index_cache_valid_ = false;
    seen_header_valid_ = false;
  }
  if (work_.last_error == 0) work_.last_error = error_before;
  unlock_region(work_.data_file, 0, 1);
  work_.locked = false;
  return true;
}

// ---- Frames ----

bool SquishBase::frame_in_bounds(uint32_t offset) const {
  return offset >= work_.layout.base_header_length &&
         uint64_t{offset} + kSquishFrameHeaderSize <= work_.base_header.end_offset;
}

void SquishBase::read_current_frame_header(uint32_t offset) {
  read_frame_header(work_.frame_header, offset);
}

bool SquishBase::read_frame_header(SquishFrameHeader& header, uint32_t offset) {
  std::array<uint8_t, kSquishFrameHeaderSize> bytes{};
  uint32_t got = 0;
  work_.last_error = read_data(offset, bytes.data(), kSquishFrameHeaderSize, &got);
  if (work_.last_error != 0) return false;
  if (got < kSquishFrameHeaderSize) {
    work_.last_error = kSquishShortRead;
    return false;
  }
  header = decode_frame_header(bytes.data());
  return true;
}

void SquishBase::write_current_frame_header(uint32_t offset) {
  write_frame_header(work_.frame_header, offset);
}

bool SquishBase::write_frame_header(const SquishFrameHeader& header, uint32_t offset) {
  drop_window();
  if (offset == last_written_frame_) last_written_header_ = header;
  std::array<uint8_t, kSquishFrameHeaderSize> bytes{};
  encode_frame_header(header, bytes.data());
  work_.last_error = 0;
  if (!write_retry_at(work_.data_file, offset, bytes.data(), kSquishFrameHeaderSize)) {
    work_.last_error = last_io_error;
    return false;
  }
  return true;
}

// Joins the frame's neighbours to each other. A link read from disk that
// points outside the frames is not followed: writing there would land in
// the base header or past the end of the used file.
void SquishBase::unlink_frame(const SquishFrameHeader& header) {
  auto set_link = [this](uint32_t offset, bool next, uint32_t value) {
    SquishFrameHeader neighbour;
    if (!frame_in_bounds(offset)) {
      work_.last_error = kSquishBadFrameOffset;
      return;
    }
    if (!read_frame_header(neighbour, offset)) return;
    (next ? neighbour.next_frame : neighbour.prev_frame) = value;
    write_frame_header(neighbour, offset);
  };
  if (header.prev_frame != 0) set_link(header.prev_frame, true, header.next_frame);
  if (header.next_frame != 0) set_link(header.next_frame, false, header.prev_frame);
}

void SquishBase::link_frame_after(SquishFrameHeader& header, uint32_t offset, uint32_t next) {
  if (offset == 0) return;
  SquishFrameHeader before;
  if (!frame_in_bounds(offset)) {
    work_.last_error = kSquishBadFrameOffset;
    return;
  }
  if (!read_frame_header(before, offset)) return;
  before.next_frame = next;
  write_frame_header(before, offset);
  header.prev_frame = offset;
}

uint32_t SquishBase::get_next_frame() { return work_.frame_header.next_frame; }

void SquishBase::read_message_header(uint32_t frame_offset) {
  std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
  work_.header_loaded = false;
  uint32_t got = 0;
  work_.last_error = read_data(int64_t{frame_offset} + work_.layout.frame_header_length,
                               bytes.data(), kSquishMessageHeaderSize, &got);
  if (work_.last_error == 0) {
    if (got < kSquishMessageHeaderSize) {
      work_.last_error = kSquishShortRead;
    } else {
      work_.header_loaded = true;
    }
  }
  message_header_bytes_ = bytes;
  work_.message_header = decode_message_header(bytes.data());
}

void SquishBase::write_message_header(uint32_t frame_offset) {
  drop_window();
  std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
  encode_message_header(work_.message_header, bytes.data());
  work_.last_error = 0;
  if (!write_retry_at(work_.data_file, int64_t{frame_offset} + work_.layout.frame_header_length,
                      bytes.data(), kSquishMessageHeaderSize)) {
    work_.last_error = last_io_error;
  }
}

uint32_t SquishBase::name_hash(const std::string& text) { return morvalen::name_hash(text); }

// ---- Text ----

// The whole text area is read, however long: a text cut at a buffer's size
// would be taken for the whole message by a caller that moves mail. A
// length beyond what could be a mistake is first held against the data
// file's size, so that a damaged length cannot make us allocate
// gigabytes; a text the file cuts short is marked incomplete.
void SquishBase::read_message_text(uint32_t frame_offset) {
  const int64_t text_area =
      int64_t{frame_offset} + work_.layout.frame_header_length + kSquishMessageHeaderSize;
  work_.text_length = 0;
  work_.text_incomplete = false;
  uint32_t wanted = work_.frame_header.message_length > kSquishMessageHeaderSize
                        ? work_.frame_header.message_length - kSquishMessageHeaderSize
                        : 0;
  if (wanted > kSquishWindowSize) {
    const int64_t available = std::max<int64_t>(0, int64_t{data_file_size()} - text_area);
    if (wanted > available) {
      work_.text_incomplete = true;
      wanted = static_cast<uint32_t>(available);
    }
  }
  text_in_window_ = false;
  uint32_t got = 0;
  if (wanted <= kSquishWindowSize / 2) {
    // Mostly the text is in the window already, and is read from there.
    const uint8_t* view = window_at(text_area, wanted, &got, &work_.last_error);
    if (view != nullptr) {
      text_in_window_ = true;
      text_window_offset_ = static_cast<size_t>(view - window_.data());
    }
  } else {
    try {
      if (work_.text.size() < wanted) work_.text.resize(wanted);
    } catch (const std::bad_alloc&) {
      work_.text_incomplete = true;
      wanted = 0;
    }
    work_.last_error = read_data(text_area, work_.text.data(), wanted, &got);
  }
  if (work_.last_error == 0 && got < wanted) work_.last_error = kSquishShortRead;
  if (got < wanted) work_.text_incomplete = true;
  work_.text_length = got;
  // The control information is skipped, never shown as text.
  work_.text_position = std::min(work_.frame_header.control_length, work_.text_length) + 1;
  work_.end_of_text = false;
  last_line_wrapped = false;
}

// Reading goes through a window of the data file: one read serves the
// frame header, the message header and the text of a message, and of the
// messages after it, which mostly follow it in the file; per message it
// took a seek and a read for each of the three. The window holds the file
// as it was when it was read: it is dropped whenever this object writes to
// the file, takes the lock or reads the index again, the moments at which
// it starts from the base as it is.
uint16_t SquishBase::read_data(int64_t offset, uint8_t* out, uint32_t count, uint32_t* got) {
  *got = 0;
  if (count == 0) return 0;
  // Under the lock the reads are a writer's few small ones, each after a
  // write that dropped the window: a window read for each would cost more
  // than it saves.
  if (count > kSquishWindowSize / 2 || work_.locked) {
    if (!read_retry_at(work_.data_file, offset, out, count, got)) return last_io_error;
    return 0;
  }
  uint16_t error = 0;
  const uint8_t* view = window_at(offset, count, got, &error);
  if (view != nullptr && *got > 0) std::memcpy(out, view, *got);
  return error;
}

// The window's bytes from `offset` on, `count` of them or as many as the
// file holds (*got); the window is read again when it does not hold them.
// nullptr on a failed read. A text being read from the window is copied
// out first: it must outlive the window's bytes.
const uint8_t* SquishBase::window_at(int64_t offset, uint32_t count, uint32_t* got,
                                     uint16_t* error) {
  *got = 0;
  *error = 0;
  const bool inside = offset >= window_start_ &&
                      offset + count <= window_start_ + static_cast<int64_t>(window_count_);
  if (!inside) {
    if (text_in_window_ && !keep_text_out_of_window()) {
      *error = kSquishNoIndexTable;
      return nullptr;
    }
    window_count_ = 0;
    if (window_.size() < kSquishWindowSize) window_.resize(kSquishWindowSize);
    uint32_t read = 0;
    if (!read_retry_at(work_.data_file, offset, window_.data(), kSquishWindowSize, &read)) {
      *error = last_io_error;
      return nullptr;
    }
    window_start_ = offset;
    window_count_ = read;
  }
  const int64_t held = window_start_ + static_cast<int64_t>(window_count_) - offset;
  *got = static_cast<uint32_t>(std::clamp<int64_t>(held, 0, count));
  return window_.data() + (offset - window_start_);
}

// Copies a text read from the window into the text buffer.
bool SquishBase::keep_text_out_of_window() {
  if (!text_in_window_) return true;
  try {
    if (work_.text.size() < work_.text_length) work_.text.resize(work_.text_length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (work_.text_length > 0) {
    std::memcpy(work_.text.data(), window_.data() + text_window_offset_, work_.text_length);
  }
  text_in_window_ = false;
  return true;
}

const uint8_t* SquishBase::text_bytes() const {
  return text_in_window_ ? window_.data() + text_window_offset_ : work_.text.data();
}

void SquishBase::drop_window() { window_count_ = 0; }

// The size of the data file, for bounds on what a frame may claim.
uint32_t SquishBase::data_file_size() {
  int64_t size = 0;
  if (work_.data_file.size(&size) != 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

bool SquishBase::text_incomplete() { return work_.text_incomplete; }

void SquishBase::clear_message_text() {
  work_.text_length = 0;
  text_in_window_ = false;
}

// The text is read from where the header was: without the lock, the
// window and the index are looked at as read_header does first, so that a
// pack that moved the frames meanwhile does not give another message's
// bytes as this one's text; a long text, read straight from the file, is
// looked at again afterwards. A message that cannot be found again as it
// was read gives no text and counts as incomplete.
void SquishBase::start_text() {
  const bool unlocked_reader = !work_.locked && !work_.on_staged_files && work_.header_loaded;
  if (unlocked_reader && !text_in_window() && index_outdated() && !find_current_message_again()) {
    clear_message_text();
    work_.text_incomplete = true;
    work_.text_position = 1;
    work_.end_of_text = false;
    last_line_wrapped = false;
    return;
  }
  read_message_text(work_.frame_offset);
  if (unlocked_reader && !text_in_window_ && work_.text_length > 0 && index_outdated()) {
    const uint32_t read_at = work_.frame_offset;
    if (!find_current_message_again()) {
      work_.text_incomplete = true;
    } else if (work_.frame_offset != read_at) {
      read_message_text(work_.frame_offset);
    }
  }
}

bool SquishBase::window_holds(int64_t offset, uint32_t count) const {
  return offset >= window_start_ &&
         offset + count <= window_start_ + static_cast<int64_t>(window_count_);
}

// Whether the text read_message_text would take is in the window already.
bool SquishBase::text_in_window() const {
  const uint32_t length = work_.frame_header.message_length;
  const uint32_t wanted = length > kSquishMessageHeaderSize ? length - kSquishMessageHeaderSize : 0;
  const int64_t text_area =
      int64_t{work_.frame_offset} + work_.layout.frame_header_length + kSquishMessageHeaderSize;
  return wanted <= kSquishWindowSize / 2 && window_holds(text_area, wanted);
}

// Without the lock: the index read again, and the message whose header was
// read found in it by its unique number. A pack may have moved it: it is
// the same message there only if its header is still the one read, and its
// frame header is then read from there. False when it is gone or changed.
bool SquishBase::find_current_message_again() {
  const uint32_t umsgid = work_.umsgid;
  reload_index_unlocked();
  if (!position_valid() || record_at(work_.position).umsgid != umsgid) return false;
  const uint32_t frame = record_at(work_.position).frame_offset;
  if (frame == work_.frame_offset) return true;
  SquishFrameHeader moved;
  if (!follow_moved_message(frame) || !read_frame_header(moved, frame)) return false;
  work_.frame_header = moved;
  return true;
}

uint8_t SquishBase::get_char() {
  const uint32_t at = work_.text_position;
  if (at >= 1 && at <= work_.text_length && text_bytes()[at - 1] != 0) {
    ++work_.text_position;
    return text_bytes()[at - 1];
  }
  work_.end_of_text = true;
  return 0;
}

bool SquishBase::end_of_text() { return work_.end_of_text; }

// What get_char gives, a run at a time: up to the first NUL or the end.
size_t SquishBase::get_text_block(uint8_t* buffer, size_t capacity) {
  if (work_.end_of_text) return 0;
  const uint32_t at = work_.text_position;
  if (at < 1 || at > work_.text_length) {
    work_.end_of_text = true;
    return 0;
  }
  const uint8_t* from = text_bytes() + (at - 1);
  size_t left = work_.text_length - (at - 1);
  if (const void* nul = std::memchr(from, 0, left); nul != nullptr) {
    left = static_cast<size_t>(static_cast<const uint8_t*>(nul) - from);
  }
  const size_t n = std::min(left, capacity);
  std::memcpy(buffer, from, n);
  work_.text_position += static_cast<uint32_t>(n);
  if (n == left) work_.end_of_text = true;
  return n;
}

int32_t SquishBase::get_text_position() { return static_cast<int32_t>(work_.text_position); }

void SquishBase::set_text_position(int32_t position) {
  work_.text_position = static_cast<uint32_t>(position);
  work_.end_of_text = false;
}

// The interface's line rule, worked on the text buffer. Unlike the default
// it marks the line wrapped also when called at the end of the text.
std::string SquishBase::get_line(uint16_t max) {
  std::string line;
  size_t break_length = 0;
  uint32_t break_position = 0;
  bool done = false;
  bool was_wrapped = last_line_wrapped;
  last_line_wrapped = true;

  uint8_t c = get_char();
  while (!done && line.size() < max && !work_.end_of_text) {
    switch (c) {
      case kCarriageReturn:
        done = true;
        last_line_wrapped = false;
        break;
      case kSoftLineEnd:
      case kLineFeed:
      case 0:
        break;
      case ' ':
        if (line.empty() && was_wrapped) {
          was_wrapped = false;
        } else {
          line.push_back(' ');
          break_length = line.size();
          break_position = work_.text_position;
        }
        break;
      default:
        line.push_back(static_cast<char>(c));
    }
    if (!done) c = get_char();
  }

  if (done || work_.end_of_text) return line;
  if (break_length == 0) {
    --work_.text_position;  // the character read but not stored comes again
  } else {
    line.resize(break_length);
    work_.text_position = break_position;
  }
  return line;
}

// ---- The index ----

bool SquishBase::position_valid() const {
  return work_.position >= 1 && static_cast<size_t>(work_.position) <= index_.size();
}

void SquishBase::mark_index_dirty(uint32_t first, uint32_t end) {
  index_dirty_first_ = std::min(index_dirty_first_, first);
  index_dirty_end_ = std::max(index_dirty_end_, end);
}

void SquishBase::forget_index_image() {
  index_image_records_ = 0;
  index_image_to_end_ = false;
  index_cache_valid_ = false;
}

void SquishBase::load_index() {
  // The position designates a message, not a record number: when another
  // program has deleted messages before it, find it again by its number.
  const bool anchored = position_valid();
  const uint32_t anchor = anchored ? record_at(work_.position).umsgid : 0;

  drop_window();
  index_.clear();
  index_table_ok_ = false;
  index_cache_valid_ = false;
  index_from_cache_ = false;
  index_image_first_ = 0;
  index_image_records_ = 0;
  index_dirty_first_ = UINT32_MAX;
  index_dirty_end_ = 0;
  // Without the lock, the base header as it is now: read before the index,
  // so that a change made while the index is read shows as a change later.
  if (!work_.locked) {
    std::array<uint8_t, kSquishMaxBaseHeaderLength> header{};
    const uint32_t length = work_.layout.base_header_length;
    uint32_t got = 0;
    seen_header_valid_ = false;
    if (work_.data_file.is_open() &&
        read_retry_at(work_.data_file, 0, header.data(), length, &got) && got == length) {
      remember_seen_header(header.data());
    }
  }
  int64_t records = 0;
  set_error_if(work_.index_file.size(&records));
  // Read in runs through a small buffer: a whole index's bytes beside the
  // table doubled the memory of a large base (12 MB each for 1M messages).
  constexpr uint32_t kRun = kSquishWindowSize / kSquishIndexRecordSize;
  std::vector<uint8_t>& bytes = index_bytes_;
  try {
    if (bytes.size() < size_t{kRun} * kSquishIndexRecordSize) {
      bytes.resize(size_t{kRun} * kSquishIndexRecordSize);
    }
    index_.resize(static_cast<size_t>(records));
  } catch (const std::bad_alloc&) {
    index_.clear();
    work_.last_error = kSquishNoIndexTable;
    work_.base_header.message_count = 0;
    return;
  }
  index_table_ok_ = true;
  uint32_t got = 0;
  while (got < records) {
    const uint32_t wanted = std::min<uint32_t>(kRun, static_cast<uint32_t>(records) - got);
    uint32_t run = 0;
    if (!read_retry_at(work_.index_file, got, bytes.data(), wanted, &run)) {
      work_.last_error = last_io_error;
    }
    decode_index_records(bytes.data(), run, index_.data() + got);
    got += run;
    if (run < wanted) break;  // the file ended sooner (or could not be read)
  }
  index_.resize(got);
  index_image_records_ = got;
  index_file_records_ = got;
  index_image_to_end_ = true;
  // What a killed delete left twice is not shown: readers see every stored
  // message once, in order. The file keeps it until a writer mends it
  // (base_looks_whole), as nothing that only reads may write.
  index_leftovers_ = drop_leftover_records(index_);
  // The index file is the list of messages; the count follows it, so that
  // no position names a record that is not there.
  work_.base_header.message_count = static_cast<uint32_t>(index_.size());

  if (anchored) {
    auto same = std::find_if(index_.begin(), index_.end(),
                             [anchor](const SquishIndexRecord& r) { return r.umsgid == anchor; });
    if (same == index_.end()) {
      // Gone: the position goes to its follower, which seek_next keeps.
      same = std::find_if(index_.begin(), index_.end(),
                          [anchor](const SquishIndexRecord& r) { return r.umsgid > anchor; });
      work_.position_after_delete = true;
    }
    work_.position = static_cast<int32_t>(same - index_.begin()) + 1;
  }
}

// The part of the index that lock_for_read_message rereads, from the
// current position: one record, or with_following_records all from there
// to the end of the file. False, with the table as it was, when it cannot
// stand for the file (see there); true once index_ holds it.
bool SquishBase::load_index_part(bool with_following_records) {
  // Positions in memory are the file's only when no leftover was dropped.
  if (!index_table_ok_ || !position_valid() || index_leftovers_ > 0) return false;
  const SquishIndexRecord& current = record_at(work_.position);
  if (current.frame_offset != work_.frame_offset || current.umsgid != work_.umsgid) return false;
  int64_t records = 0;
  const uint32_t first = static_cast<uint32_t>(work_.position - 1);
  if (work_.index_file.size(&records) != 0 || records <= first || records > UINT32_MAX) {
    return false;
  }
  const uint32_t wanted = with_following_records ? static_cast<uint32_t>(records) - first : 1;
  // The buffer only grows: a part is mostly smaller than the last one.
  try {
    if (index_bytes_.size() < size_t{wanted} * kSquishIndexRecordSize) {
      index_bytes_.resize(size_t{wanted} * kSquishIndexRecordSize);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t got = 0;
  if (!read_retry_at(work_.index_file, first, index_bytes_.data(), wanted, &got) ||
      got < wanted) {
    return false;
  }
  const SquishIndexRecord found = decode_index_record(index_bytes_.data());
  if (found.frame_offset != work_.frame_offset || found.umsgid != work_.umsgid) return false;
  if (with_following_records) {
    try {
      index_.resize(size_t{first} + wanted);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  decode_index_records(index_bytes_.data(), wanted, index_.data() + first);
  // Leftovers of a killed writer among them: the caller mends them with
  // the whole index (which it reads again in place of this table).
  if (has_leftover_records(index_.data() + first, wanted)) return false;
  index_cache_valid_ = false;
  index_image_first_ = first;
  index_image_records_ = wanted;
  index_file_records_ = static_cast<uint32_t>(records);
  index_image_to_end_ = first + wanted == index_file_records_;
  index_dirty_first_ = UINT32_MAX;
  index_dirty_end_ = 0;
  // As load_index leaves it: the count follows the index file.
  work_.base_header.message_count = index_file_records_;
  return true;
}

// Only the records changed in memory since the index was read under this
// lock are written, and only within the part that was read: records
// outside it are the file's, as the last program to change them left them.
// A part that stops short of the end of the file leaves the count as it
// is. The records are written over the old ones first and the file is cut
// after them only then: cutting first would leave fewer records than
// messages to a writer that dies (or meets a full disk) in between.
void SquishBase::save_index() {
  if (!index_table_ok_) {
    work_.last_error = kSquishNoIndexTable;
    return;
  }
  const uint32_t image_first = index_image_first_;
  const uint32_t image_end = image_first + index_image_records_;
  const uint32_t size = static_cast<uint32_t>(index_.size());
  const uint32_t count =
      index_image_to_end_ ? std::min<uint32_t>(work_.base_header.message_count, size)
                          : index_file_records_;
  const uint32_t first = std::max(index_dirty_first_, image_first);
  const uint32_t end = std::min(index_dirty_end_, index_image_to_end_ ? count : image_end);
  index_dirty_first_ = UINT32_MAX;
  index_dirty_end_ = 0;
  if (first < end) {
    if (index_bytes_.size() < size_t{end - first} * kSquishIndexRecordSize) {
      index_bytes_.resize(size_t{end - first} * kSquishIndexRecordSize);
    }
    encode_index_records(index_.data() + first, end - first, index_bytes_.data());
    // After a failed write the file is no longer known: nothing more is
    // written or cut under this lock, so the records it still holds stay.
    if (!write_retry_at(work_.index_file, first, index_bytes_.data(), end - first)) {
      work_.last_error = last_io_error;
      forget_index_image();
      return;
    }
  }
  if (index_image_to_end_ && count < index_file_records_) {
    if (work_.index_file.seek(count) != 0 || work_.index_file.truncate() != 0) {
      work_.last_error = kSquishIndexSeekFailed;
      forget_index_image();
      return;
    }
  }
  if (index_image_to_end_) {
    index_file_records_ = count;
    index_image_records_ = count > image_first ? count - image_first : 0;
  }
}

int32_t SquishBase::get_frame_offset() {
  return position_valid() ? static_cast<int32_t>(record_at(work_.position).frame_offset) : -1;
}

uint32_t SquishBase::get_index_hash() {
  return position_valid() ? record_at(work_.position).to_hash : 0;
}

uint32_t SquishBase::get_max_umsgid() {
  uint32_t highest = 0;
  for (const SquishIndexRecord& record : index_) highest = std::max(highest, record.umsgid);
  return highest;
}

// ---- Positioning ----

void SquishBase::seek_first(int32_t number) {
  work_.position = 0;
  work_.position_after_delete = false;
  // Under the lock the table in memory is the current state, with changes
  // not yet written back; rereading the file would lose them.
  if (!work_.locked) reload_index_unlocked();
  work_.position = 1;
  while (position_valid() && static_cast<int32_t>(record_at(work_.position).umsgid) < number) {
    ++work_.position;
  }
}

void SquishBase::seek_next() {
  if (work_.position_after_delete) {
    work_.position_after_delete = false;  // already on the follower
    return;
  }
  if (work_.position <= static_cast<int32_t>(index_.size())) ++work_.position;
}

void SquishBase::seek_prior() {
  // After a delete the message before the deleted one is also one back.
  work_.position_after_delete = false;
  work_.position = work_.position < 2 ? 0 : work_.position - 1;
}

bool SquishBase::seek_found() { return get_stored_number() >= 0; }

int32_t SquishBase::get_stored_number() {
  return position_valid() ? static_cast<int32_t>(record_at(work_.position).umsgid) : -1;
}

int32_t SquishBase::get_message_number() { return work_.position; }
int32_t SquishBase::get_location() { return get_stored_number(); }
void SquishBase::set_location(int32_t location) { seek_first(location); }

int32_t SquishBase::get_highest_number() {
  return static_cast<int32_t>(work_.base_header.next_umsgid - 1);
}

int32_t SquishBase::count_messages() {
  std::array<uint8_t, kSquishDefaultBaseHeaderLength> bytes{};
  if (read_file_block(squish::current_file_names(work_.base_path).data, bytes.data(),
                      bytes.size()) != 0) {
    return 0;
  }
  return static_cast<int32_t>(decode_fixed32(bytes.data() + squish_base_header::kMessageCount));
}

// ---- Headers ----

void SquishBase::read_header() {
  // The frame offset comes from the index in memory: when another program
  // has changed the base since it was read, a pack may have moved the
  // frames or a delete freed this one for reuse, and the offset would read
  // another message. The index is then read again (the position stays on
  // this message, or goes to its follower when it is gone, which is then
  // the current message read).
  //
  // The window holds the file as it was when the index was last found
  // current (every refill without the lock is preceded by that look), so
  // a header found in it belongs to the message the index names; only a
  // header the window does not hold costs the look.
  if (!work_.locked && position_valid()) {
    const uint32_t frame = record_at(work_.position).frame_offset;
    // Staged files do not change: only the end of the pack that made them
    // (its record gone) makes the index read from them outdated.
    const bool outdated =
        work_.on_staged_files
            ? !squish::current_file_names(work_.base_path).staged
            : !window_holds(frame, work_.layout.frame_header_length + kSquishMessageHeaderSize) &&
                  index_outdated();
    if (outdated) {
      reload_index_unlocked();
      work_.position_after_delete = false;
    }
  }
  if (!position_valid()) {
    work_.header_loaded = false;
    return;
  }
  work_.frame_offset = record_at(work_.position).frame_offset;
  work_.umsgid = record_at(work_.position).umsgid;
  read_current_frame_header(work_.frame_offset);
  read_message_header(work_.frame_offset);
  header_as_read_ = message_header_bytes_;
}

// Without the lock, another program may change the index while it is read.
// Its writers change the base header too, so an index read between two
// equal looks at the header is whole; a pack copying its packed files over
// the base's own (its record present meanwhile) is the one change that
// could show a mixture before the header says so, and while it runs its
// staged files are the base. Tried a few times: on a base written all the
// time the last load stands, as any reader's would.
void SquishBase::reload_index_unlocked() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    follow_pack_switch();
    load_index();
    if (work_.on_staged_files) return;
    if (!squish::pack_record_present(work_.base_path) && !index_outdated()) return;
  }
}

// One read of the base header, straight from the file (never the window,
// which may be older): every change of another program changes some field
// of it (a count, a unique number, a chain end, the end of the used file).
bool SquishBase::index_outdated() {
  if (!seen_header_valid_) return true;
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  const uint32_t length = work_.layout.base_header_length;
  uint32_t got = 0;
  if (!read_retry_at(work_.data_file, 0, bytes.data(), length, &got) || got < length) return true;
  return !std::equal(bytes.begin(), bytes.begin() + length, seen_header_bytes_.begin());
}

void SquishBase::remember_seen_header(const uint8_t* bytes) {
  std::copy_n(bytes, work_.layout.base_header_length, seen_header_bytes_.begin());
  seen_header_valid_ = true;
}

std::string SquishBase::get_from() {
  return fixed_to_text(work_.message_header.from_name.data(), kSquishNameField);
}
std::string SquishBase::get_to() {
  return fixed_to_text(work_.message_header.to_name.data(), kSquishNameField);
}
std::string SquishBase::get_subject() {
  return fixed_to_text(work_.message_header.subject.data(), kSquishSubjectField);
}
std::string SquishBase::get_date() {
  return packed_date_text(squish_date_to_packed(work_.message_header.date_written));
}
std::string SquishBase::get_time() {
  return packed_time_text(squish_date_to_packed(work_.message_header.date_written));
}
int32_t SquishBase::get_reply_to() { return static_cast<int32_t>(work_.message_header.reply_to); }
int32_t SquishBase::get_next_reply() {
  return static_cast<int32_t>(work_.message_header.replies[0]);
}
void SquishBase::get_orig_address(NetAddress& address) {
  address = work_.message_header.orig_address;
}
void SquishBase::get_dest_address(NetAddress& address) {
  address = work_.message_header.dest_address;
}

// ---- Attributes ----

void SquishBase::change_attributes(bool on, uint32_t mask) {
  uint32_t& attributes = work_.message_header.attributes;
  attributes = on ? (attributes | mask) : (attributes & ~mask);
}

namespace {
bool has(const SquishMessageHeader& header, uint32_t mask) {
  return (header.attributes & mask) != 0;
}
}  // namespace

bool SquishBase::is_local() { return has(work_.message_header, kSquishLocal); }
bool SquishBase::is_crash() { return has(work_.message_header, kSquishCrash); }
bool SquishBase::is_kill_sent() { return has(work_.message_header, kSquishKillSent); }
bool SquishBase::is_sent() { return has(work_.message_header, kSquishSent); }
bool SquishBase::is_file_attach() { return has(work_.message_header, kSquishFileAttach); }
bool SquishBase::is_receipt_request() { return has(work_.message_header, kSquishReceiptRequest); }
bool SquishBase::is_audit_request() { return has(work_.message_header, kSquishAuditRequest); }
bool SquishBase::is_receipt() { return has(work_.message_header, kSquishIsReceipt); }
bool SquishBase::is_file_request() { return has(work_.message_header, kSquishFileRequest); }
bool SquishBase::is_received() { return has(work_.message_header, kSquishReceived); }
bool SquishBase::is_private() { return has(work_.message_header, kSquishPrivate); }
bool SquishBase::is_deleted() { return false; }
bool SquishBase::is_echoed() { return !has(work_.message_header, kSquishScanned); }

void SquishBase::set_local(bool on) { change_attributes(on, kSquishLocal); }
void SquishBase::set_received(bool on) { change_attributes(on, kSquishReceived); }
void SquishBase::set_private(bool on) { change_attributes(on, kSquishPrivate); }
void SquishBase::set_crash(bool on) { change_attributes(on, kSquishCrash); }
void SquishBase::set_kill_sent(bool on) { change_attributes(on, kSquishKillSent); }
void SquishBase::set_sent(bool on) { change_attributes(on, kSquishSent); }
void SquishBase::set_file_attach(bool on) { change_attributes(on, kSquishFileAttach); }
void SquishBase::set_receipt_request(bool on) { change_attributes(on, kSquishReceiptRequest); }
void SquishBase::set_audit_request(bool on) { change_attributes(on, kSquishAuditRequest); }
void SquishBase::set_is_receipt(bool on) { change_attributes(on, kSquishIsReceipt); }
void SquishBase::set_file_request(bool on) { change_attributes(on, kSquishFileRequest); }
void SquishBase::set_echoed(bool on) { change_attributes(!on, kSquishScanned); }

void SquishBase::set_mail_type(uint8_t) {}
uint16_t SquishBase::get_sub_area() { return 0; }

// ---- Rewriting and deleting ----

// The record of the message with this unique number (and, with_frame,
// the frame of the header read last): the one at the current position when
// that is it, else the first in the index; nullptr when there is none.
// After lock_for_read_message reread only part of the index it is always
// the one at the current position, the first record of that part: the
// records before it may be out of date and must not be changed.
SquishIndexRecord* SquishBase::find_index_record(uint32_t umsgid, bool with_frame) {
  auto is_it = [this, umsgid, with_frame](const SquishIndexRecord& r) {
    return r.umsgid == umsgid && (!with_frame || r.frame_offset == work_.frame_offset);
  };
  if (position_valid() && is_it(index_[work_.position - 1])) return &index_[work_.position - 1];
  auto it = std::find_if(index_.begin(), index_.end(), is_it);
  return it == index_.end() ? nullptr : &*it;
}

void SquishBase::rewrite_header() {
  bool took_lock = false;
  if (!work_.locked) {
    if (!lock_for_read_message(false)) return;
    took_lock = true;
  }
  // Only the message whose header was read is rewritten, where it is now.
  SquishIndexRecord* it = work_.header_loaded ? record_as_read() : nullptr;
  if (it == nullptr || !frame_in_bounds(work_.frame_offset)) {
    work_.last_error = kSquishMessageGone;
  } else {
    // The setters change only the message header. The frame header is
    // reread, not written from memory: its links may have changed since
    // read_header (a message appended after this one).
    read_current_frame_header(work_.frame_offset);
    write_message_header(work_.frame_offset);
    it->to_hash =
        (work_.message_header.attributes & kSquishReceived) != 0 ? 0 : name_hash(get_to());
    const uint32_t record = static_cast<uint32_t>(it - index_.data());
    mark_index_dirty(record, record + 1);
    if (work_.last_error == 0) encode_message_header(work_.message_header, header_as_read_.data());
  }
  if (took_lock) unlock_base();
}

void SquishBase::delete_message() {
  bool took_lock = false;
  if (!work_.locked) {
    if (!lock_for_read_message(true)) return;
    took_lock = true;
  }
  if (record_as_read() != nullptr) {
    delete_by_umsgid(work_.umsgid);
  } else {
    work_.last_error = kSquishMessageGone;
  }
  if (took_lock) unlock_base();
}

// Under the lock: the index record of the message whose header was read
// last, as the files are now; nullptr when it is not there any more. Its
// unique number finds it (unique numbers are never given twice). When a
// pack has moved its frame since, it is the same message only if its
// header is still the one read: then the update follows it there.
SquishIndexRecord* SquishBase::record_as_read() {
  SquishIndexRecord* it = find_index_record(work_.umsgid, false);
  if (it == nullptr || it->frame_offset == work_.frame_offset) return it;
  return follow_moved_message(it->frame_offset) ? it : nullptr;
}

bool SquishBase::follow_moved_message(uint32_t frame_offset) {
  if (!frame_in_bounds(frame_offset)) return false;
  std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
  uint32_t got = 0;
  if (read_data(int64_t{frame_offset} + work_.layout.frame_header_length, bytes.data(),
                kSquishMessageHeaderSize, &got) != 0 ||
      got < kSquishMessageHeaderSize || bytes != header_as_read_) {
    return false;
  }
  work_.frame_offset = frame_offset;
  return true;
}

void SquishBase::delete_by_umsgid(uint32_t umsgid) {
  bool took_lock = false;
  if (!work_.locked) {
    if (!lock_base()) return;
    took_lock = true;
  }
  // The records after the one removed are written back from memory: they
  // must be the file's as it is now (see index_cache_current).
  if (index_from_cache_) load_index();
  SquishBaseHeader& base = work_.base_header;
  SquishIndexRecord* it = find_index_record(umsgid, false);
  SquishFrameHeader frame;
  if (!index_table_ok_) {
    work_.last_error = kSquishNoIndexTable;
  } else if (it != nullptr && !frame_in_bounds(it->frame_offset)) {
    work_.last_error = kSquishBadFrameOffset;
  } else if (it != nullptr && read_frame_header(frame, it->frame_offset)) {
    const uint32_t offset = it->frame_offset;
    const int32_t position = static_cast<int32_t>(it - index_.data()) + 1;
    // The index goes first: a writer killed after this leaves fewer records
    // than the base header counts, which the next writer's lock notices and
    // mends by finishing the delete (repair_unfinished_change). Frames
    // changed first would leave a chain that no cheap check could tell
    // from a whole one. Moving the records after it up by one place takes
    // a write that a kill can cut short (at any page), leaving as many
    // records as before, some twice: the last record is first written
    // once more at the end, so that from then on until the file is cut the
    // index holds more records than the base header counts, and every
    // writer's lock sees it. Readers skip the records left twice.
    work_.last_error = 0;
    if (static_cast<size_t>(position) < index_.size()) mark_records_moving();
    remove_index_record(position);
    if (work_.last_error == 0) save_index();
    if (work_.last_error != 0) {
      // The index could not be written (a full disk): the message stays,
      // with the records the file still holds.
      const uint16_t error = work_.last_error;
      load_index();
      work_.last_error = error;
      if (took_lock) unlock_base();
      return;
    }
    if (frame.prev_frame == 0) base.first_frame = frame.next_frame;
    if (frame.next_frame == 0) base.last_frame = frame.prev_frame;
    frame.frame_type = kSquishFreeFrame;
    unlink_frame(frame);

    // The frame goes to the end of the free chain.
    if (base.first_free_frame == 0 || base.last_free_frame == 0) {
      base.first_free_frame = base.last_free_frame = offset;
      frame.next_frame = frame.prev_frame = 0;
    } else {
      frame.next_frame = 0;
      frame.prev_frame = 0;
      link_frame_after(frame, base.last_free_frame, offset);
      base.last_free_frame = offset;
    }
    write_frame_header(frame, offset);
    add_to_free_cache(offset, frame.frame_length);
  }
  if (took_lock) unlock_base();
}

// The last record once more past the end of the index file, when the file
// ends where the table does.
void SquishBase::mark_records_moving() {
  if (!index_image_to_end_ || index_file_records_ != index_.size() || index_.empty()) return;
  std::array<uint8_t, kSquishIndexRecordSize> bytes{};
  encode_index_record(index_.back(), bytes.data());
  if (!write_retry_at(work_.index_file, index_file_records_, bytes.data(), 1)) {
    work_.last_error = last_io_error;
    return;
  }
  ++index_file_records_;
}

void SquishBase::remove_index_record(int32_t position) {
  index_.erase(index_.begin() + (position - 1));
  mark_index_dirty(static_cast<uint32_t>(position - 1), static_cast<uint32_t>(index_.size()));
  work_.base_header.message_count = static_cast<uint32_t>(index_.size());
  if (work_.base_header.highest_message > 0) --work_.base_header.highest_message;
  // Keep the position on the same message; when that message is the one
  // deleted, the position now holds its follower, which seek_next keeps.
  if (position < work_.position) {
    --work_.position;
  } else if (position == work_.position) {
    work_.position_after_delete = true;
  }
}

// ---- Free frames ----

void SquishBase::add_to_free_cache(uint32_t offset, uint32_t length) {
  for (size_t k = 0; k < free_cache_.size(); ++k) {
    if (free_cache_[k].offset == 0 && free_cache_[k].length == 0) {
      free_cache_[k] = {offset, length};
      work_.free_cache_count = std::max(work_.free_cache_count, k + 1);
      return;
    }
  }
}

void SquishBase::build_free_cache() {
  std::fill(free_cache_.begin(), free_cache_.end(), FreeFrame{});
  work_.free_cache_valid = true;
  size_t count = 0;
  uint32_t offset = work_.base_header.first_free_frame;
  while (offset != 0 && count < free_cache_.size()) {
    SquishFrameHeader frame;
    if (!read_frame_header(frame, offset)) break;
    free_cache_[count++] = {offset, frame.frame_length};
    offset = frame.next_frame;
  }
  work_.free_cache_count = count;
}

}  // namespace morvalen
