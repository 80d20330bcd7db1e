// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace jam;

namespace {
constexpr size_t kMaxAddressText = 128;
// The index window is loaded this many records before the wanted one, so
// that a step back finds its record too.
constexpr size_t kIndexLead = 30;
// The text window likewise starts this many bytes before the wanted one.
constexpr int32_t kTextLead = 80;

}  // namespace

JamBase::JamBase()
    : base_header(base_header::kSize, 0),
      header_buffer(message_header::kBufferSize, 0),
      index_window(kIndexWindowRecords * index_record::kSize, 0),
      text_window(kTextWindowBytes, 0),
      header_window(kHeaderWindowBytes, 0),
      last_read_buffer(100 * last_read_record::kSize, 0),
      scratch(base_header::kSize, 0) {}

JamBase::~JamBase() = default;

std::string JamBase::file_name(const char* extension) const { return base_path + extension; }

void JamBase::set_base_path(const std::string& path) { base_path = jam::base_path_of(path); }

bool JamBase::base_exists() { return file_exists(file_name(kHeaderExtension)); }

uint16_t JamBase::open_base() {
  assign_file(header_file, file_name(kHeaderExtension));
  assign_file(text_file, file_name(kTextExtension));
  assign_file(index_file, file_name(kIndexExtension));
  open_mode = kSharedReadWrite;
  uint16_t error = header_file.open(1);
  if (error == 0) {
    uint32_t read = 0;
    error = header_file.read(base_header.data(), base_header::kSize, &read);
    if (error == 0 && read < base_header::kSize) error = kJamShortRead;
  }
  if (error == 0) error = text_file.open(1);
  if (error == 0) error = index_file.open(index_record::kSize);
  drop_windows();
  window_epoch = header_epoch = base_field(base_header::kModCounter);
  lock_count = 0;
  current_number = 0;
  clear_header(false);
  if (error != 0) {
    // The object stays usable for another attempt and holds no file.
    if (header_file.is_open()) header_file.close();
    if (text_file.is_open()) text_file.close();
    if (index_file.is_open()) index_file.close();
  }
  return error;
}

uint16_t JamBase::close_base() {
  if (lock_count > 0) {
    lock_count = 1;
    unlock_base();
  }
  discard_built_text();
  uint16_t result = 0;
  for (BlockFile* file : {&header_file, &text_file, &index_file}) {
    if (!file->is_open()) continue;
    uint16_t error = file->close();
    if (result == 0) result = error;
  }
  return result;
}

bool JamBase::lock_base() {
  if (lock_count > 0) {
    ++lock_count;
    return true;
  }
  if (!header_file.is_open()) return false;
  if (lock_region_retry(header_file, 0, 1) != 0) return false;
  // Another writer may have changed the counters since we last looked.
  uint32_t read = 0;
  uint16_t error = header_file.seek(0);
  if (error == 0) error = header_file.read(scratch.data(), base_header::kSize, &read);
  if (error != 0 || read < base_header::kSize) {
    unlock_region(header_file, 0, 1);
    return false;
  }
  // Every change raises mod_counter: when it moved, another program has
  // written since the windows were read, and what they hold may be stale.
  adopt_epoch(decode_fixed32(&scratch[base_header::kModCounter]), 0);
  std::copy(scratch.begin(), scratch.end(), base_header.begin());
  base_header_stored = true;
  lock_count = 1;
  return true;
}

void JamBase::drop_windows(uint8_t keep) {
  if ((keep & kIndexWindow) == 0) {
    index_start = 0;
    index_count = 0;
  }
  if ((keep & kTextWindow) == 0) {
    text_start = 0;
    text_count = 0;
  }
  if ((keep & kHeaderWindow) == 0) {
    header_window_start = 0;
    header_window_count = 0;
  }
  known_index_records = -1;
}

bool JamBase::read_mod_counter(uint32_t* value) {
  uint8_t bytes[4];
  uint32_t read = 0;
  if (header_file.read_at(base_header::kModCounter, bytes, 4, &read) != 0 || read != 4) return false;
  *value = decode_fixed32(bytes);
  return true;
}

void JamBase::adopt_epoch(uint32_t epoch, uint8_t keep) {
  if (epoch == window_epoch) return;
  drop_windows(keep);
  window_epoch = epoch;
}

// window_epoch is a value of the counter seen before the load began, and
// the counter only grows: when it still holds after the load, the load lay
// wholly under that value. Otherwise every window goes and the load is made
// again under the new value. A base that changes all the time (a tosser
// storing mail) is read as it comes after a few tries: what changes it then
// is appending, which moves nothing.
template <typename Load>
uint16_t JamBase::load_window(uint8_t kind, Load load) {
  constexpr int kTries = 4;
  uint16_t error = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    error = load();
    uint32_t after = 0;
    if (!read_mod_counter(&after) || after == window_epoch) break;
    adopt_epoch(after, attempt == kTries - 1 ? kind : 0);
  }
  return error;
}

bool JamBase::unlock_base() {
  if (lock_count == 0) return false;
  if (lock_count > 1) {
    --lock_count;
    return true;
  }
  // The header goes back before the region is released, so that the next
  // writer rereads what this one counted.
  const uint16_t error = base_header_stored ? 0 : store_base_header();
  uint16_t unlock_error = unlock_region(header_file, 0, 1);
  lock_count = 0;
  return error == 0 && unlock_error == 0;
}

uint16_t JamBase::store_base_header() {
  const uint16_t error = header_file.write_at(0, base_header.data(), base_header::kSize);
  base_header_stored = error == 0;
  // The windows were current under the counter this replaces (the lock
  // made sure) and follow our own writes; they, and a header read under
  // it, stay current under ours.
  const uint32_t ours = base_field(base_header::kModCounter);
  if (header_epoch == window_epoch) header_epoch = ours;
  window_epoch = ours;
  return error;
}

int32_t JamBase::base_msg_num() const {
  return static_cast<int32_t>(base_field(base_header::kBaseMsgNum));
}

uint32_t JamBase::base_field(size_t offset) const { return decode_fixed32(&base_header[offset]); }

void JamBase::set_base_field(size_t offset, uint32_t value) {
  encode_fixed32(&base_header[offset], value);
  base_header_stored = false;
}

uint32_t JamBase::header_field(size_t offset) const {
  return decode_fixed32(&header_buffer[offset]);
}

void JamBase::set_header_field(size_t offset, uint32_t value) {
  encode_fixed32(&header_buffer[offset], value);
}

bool JamBase::has_attribute(uint32_t mask) const {
  return (header_field(message_header::kAttribute) & mask) != 0;
}

void JamBase::set_attribute(uint32_t mask, bool on) {
  uint32_t attribute = header_field(message_header::kAttribute);
  set_header_field(message_header::kAttribute, on ? attribute | mask : attribute & ~mask);
}

// --- The index -------------------------------------------------------------

bool JamBase::index_record_of(int32_t number, size_t lead, JamIndexRecord* record) {
  const int64_t position = int64_t{number} - base_msg_num();
  if (position < 0) {
    last_error_ = kJamDamagedRecord;
    return false;
  }
  if (position < index_start || position >= int64_t{index_start} + index_count) {
    const int32_t start =
        static_cast<int32_t>(std::max<int64_t>(0, position - static_cast<int64_t>(lead)));
    uint32_t read = 0;
    uint16_t error = load_window(kIndexWindow, [&] {
      index_start = start;
      index_count = 0;
      read = 0;
      return index_file.read_at(start, index_window.data(), kIndexWindowRecords, &read);
    });
    if (error != 0) {
      index_count = 0;
      last_error_ = error;
      return false;
    }
    index_count = read;
    if (position >= int64_t{index_start} + index_count) {
      last_error_ = kJamDamagedRecord;  // the number lies past the end of the index
      known_index_records = -1;         // which may have shrunk since it was measured
      return false;
    }
  }
  *record = decode_index_record(&index_window[(position - index_start) * index_record::kSize]);
  return true;
}

uint16_t JamBase::read_index_record(int32_t position, JamIndexRecord* record) {
  uint8_t bytes[index_record::kSize];
  uint32_t read = 0;
  uint16_t error = position < 0 ? kJamDamagedRecord : index_file.seek(position);
  if (error == 0) error = index_file.read(bytes, 1, &read);
  if (error == 0 && read != 1) error = kJamDamagedRecord;
  if (error != 0) return error;
  *record = decode_index_record(bytes);
  if (position >= index_start && position < int64_t{index_start} + index_count) {
    std::copy(bytes, bytes + index_record::kSize,
              &index_window[(position - index_start) * index_record::kSize]);
  }
  return 0;
}

uint16_t JamBase::write_index_record(int32_t position, const JamIndexRecord& record) {
  uint8_t bytes[index_record::kSize];
  encode_index_record(record, bytes);
  uint16_t error = index_file.seek(position);
  if (error == 0) error = index_file.write(bytes, 1);
  if (error == 0 && position >= index_start && position < int64_t{index_start} + index_count) {
    std::copy(bytes, bytes + index_record::kSize,
              &index_window[(position - index_start) * index_record::kSize]);
  }
  return error;
}

// --- Positioning -----------------------------------------------------------

int32_t JamBase::get_highest_number() {
  int64_t records = 0;
  if (uint16_t error = index_file.size(&records); error != 0) {
    last_error_ = error;
    known_index_records = -1;
  } else {
    known_index_records = records;
  }
  const int64_t highest = records + base_msg_num() - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(highest, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Messages are only appended while a walk runs (packing a base is done
// with the base to oneself), so a number at or below the highest last
// measured needs no new measurement; one past it does, and sees what other
// programs have appended since.
int32_t JamBase::highest_number_for(int32_t number) {
  if (known_index_records >= 0) {
    const int64_t highest = known_index_records + base_msg_num() - 1;
    if (number <= highest) {
      return static_cast<int32_t>(std::min<int64_t>(highest, std::numeric_limits<int32_t>::max()));
    }
  }
  return get_highest_number();
}

void JamBase::seek_first(int32_t number) {
  number = std::max(number, base_msg_num());
  current_number = number == std::numeric_limits<int32_t>::min() ? number : number - 1;
  seek_next();
}

void JamBase::seek_next() {
  if (highest_number_for(current_number) >= current_number &&
      current_number < std::numeric_limits<int32_t>::max()) {
    ++current_number;
  }
}

void JamBase::seek_prior() {
  if (current_number >= base_msg_num() && current_number > std::numeric_limits<int32_t>::min()) {
    --current_number;
  }
}

bool JamBase::seek_found() {
  return base_msg_num() <= current_number && current_number <= highest_number_for(current_number);
}

int32_t JamBase::get_location() { return current_number; }

void JamBase::set_location(int32_t location) { current_number = location; }

int32_t JamBase::count_messages() {
  // Other writers change the count; the header is reread unless this
  // object holds the lock (then its own image is the newest).
  if (lock_count == 0 && header_file.is_open()) {
    uint32_t read = 0;
    if (header_file.seek(0) == 0 &&
        header_file.read(scratch.data(), base_header::kSize, &read) == 0 &&
        read == base_header::kSize) {
      std::copy(scratch.begin(), scratch.end(), base_header.begin());
    }
  }
  return static_cast<int32_t>(base_field(base_header::kActiveMsgs));
}

// --- The header ------------------------------------------------------------

void JamBase::zero_header_from(size_t from) {
  if (from < header_dirty) {
    std::fill(header_buffer.begin() + static_cast<ptrdiff_t>(from),
              header_buffer.begin() + static_cast<ptrdiff_t>(header_dirty), 0);
  }
  // The fixed part is always counted as used: setters write there freely.
  header_dirty = std::max(from, message_header::kFixedSize);
}

void JamBase::clear_header(bool deleted) {
  zero_header_from(0);
  if (deleted) set_attribute(kAttrDeleted, true);
  from_name.clear();
  to_name.clear();
  subject.clear();
  date_text.clear();
  time_text.clear();
  orig_address = {};
  dest_address = {};
  header_number = 0;
  header_offset = kNoHeader;
  header_held = 0;
}

bool JamBase::header_window_holds(uint32_t offset, size_t length) const {
  return offset >= header_window_start &&
         uint64_t{offset} + length <= uint64_t{header_window_start} + header_window_count;
}

uint16_t JamBase::load_header_window(uint32_t offset) {
  return load_window(kHeaderWindow, [&] {
    header_window_start = offset;
    header_window_count = 0;
    uint32_t read = 0;
    uint16_t error = header_file.read_at(offset, header_window.data(), kHeaderWindowBytes, &read);
    if (error == 0) header_window_count = read;
    return error;
  });
}

void JamBase::patch_header_window(uint32_t offset, const uint8_t* bytes, size_t length) {
  const uint64_t window_end = uint64_t{header_window_start} + header_window_count;
  const uint64_t first = std::max<uint64_t>(offset, header_window_start);
  const uint64_t last = std::min<uint64_t>(uint64_t{offset} + length, window_end);
  if (first >= last) return;
  std::copy(bytes + (first - offset), bytes + (last - offset),
            header_window.begin() + static_cast<ptrdiff_t>(first - header_window_start));
}

// A header is its fixed part and the subfield_len bytes that follow (of
// which header_buffer keeps kMaxSubfieldBytes); when the window does not
// hold it all, the window is read again from the header's first byte.
size_t JamBase::load_header(uint32_t offset) {
  if (offset > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    zero_header_from(0);
    last_error_ = kJamDamagedRecord;
    return 0;
  }
  uint16_t error = 0;
  if (!header_window_holds(offset, message_header::kFixedSize)) error = load_header_window(offset);
  size_t wanted = message_header::kFixedSize;
  if (error == 0 && header_window_holds(offset, message_header::kFixedSize)) {
    const uint8_t* fixed = &header_window[offset - header_window_start];
    wanted += std::min<size_t>(decode_fixed32(fixed + message_header::kSubfieldLen),
                               message_header::kMaxSubfieldBytes);
    if (!header_window_holds(offset, wanted) && header_window_start != offset) {
      error = load_header_window(offset);
    }
  }
  // What lies past the end of ".jhr" reads as zero.
  size_t held = 0;
  if (error == 0 && offset >= header_window_start) {
    const uint64_t available = uint64_t{header_window_start} + header_window_count - offset;
    held = static_cast<size_t>(std::min<uint64_t>(wanted, available));
  }
  if (error == 0 && held < message_header::kFixedSize) error = kJamDamagedRecord;
  if (error != 0) {
    zero_header_from(0);
    last_error_ = error;
    return 0;
  }
  const auto first = header_window.begin() + (offset - header_window_start);
  std::copy(first, first + static_cast<ptrdiff_t>(held), header_buffer.begin());
  mark_header_used(held);
  zero_header_from(held);
  std::copy_n(header_buffer.begin(), message_header::kFixedSize, loaded_fixed.begin());
  return held;
}

void JamBase::decode_subfields(size_t held) {
  walk_subfields(held, [this](uint16_t kind, std::string_view data) {
    switch (kind) {
      case kSubOrigAddress:
      case kSubDestAddress: {
        ParsedAddress& last = kind == kSubOrigAddress ? parsed_orig : parsed_dest;
        const std::string_view text = data.substr(0, kMaxAddressText);
        if (text != last.text) {
          last.text = text;
          if (!parse_address(text, NetAddress{}, &last.address)) last.address = {};
        }
        (kind == kSubOrigAddress ? orig_address : dest_address) = last.address;
        break;
      }
      case kSubSenderName:
        from_name = data.substr(0, kMaxName);
        break;
      case kSubReceiverName:
        to_name = data.substr(0, kMaxName);
        break;
      case kSubSubject:
        subject = data.substr(0, kMaxSubject);
        break;
      case kSubAttachedFile:
        if (is_file_attach()) subject = data.substr(0, kMaxSubject);
        break;
      case kSubRequestedFile:
        if (is_file_request()) subject = data.substr(0, kMaxSubject);
        break;
      default:
        break;
    }
  });
}

// When reading the header window dropped the index window (the base had
// changed since it was read), the record is looked up again under the new
// value of mod_counter.
size_t JamBase::load_indexed_header(int32_t number, size_t lead, JamIndexRecord* record,
                                    bool* indexed) {
  constexpr int kTries = 4;
  size_t held = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    *indexed = index_record_of(number, lead, record);
    if (!*indexed || !record->has_header()) return 0;
    const uint32_t epoch = window_epoch;
    held = load_header(record->hdr_offset);
    if (window_epoch == epoch) break;
  }
  header_epoch = window_epoch;
  return held;
}

void JamBase::read_header() {
  last_error_ = 0;
  last_line_wrapped = false;
  clear_header(false);
  if (!seek_found()) return;
  JamIndexRecord record;
  bool indexed = false;
  const size_t held = load_indexed_header(current_number, kIndexLead, &record, &indexed);
  if (!indexed) return;
  if (!record.has_header()) {
    // A deleted message: it keeps its number and has nothing else.
    clear_header(true);
    header_number = current_number;
    return;
  }
  header_number = current_number;
  if (held == 0) return;
  header_offset = record.hdr_offset;
  header_held = held;
  const DateTime written = unix_to_datetime(header_field(message_header::kDateWritten));
  date_text = month_day_year_text(written);
  time_text = hour_minute_text(written);
  decode_subfields(held);
}

// --- Control lines ---------------------------------------------------------

std::vector<std::string> JamBase::get_control_lines() {
  std::vector<std::string> lines;
  if (header_held >= message_header::kFixedSize) {
    walk_subfields(header_held, [&lines](uint16_t kind, std::string_view data) {
      std::string line;
      if (control_line_of_subfield(kind, data, &line)) lines.push_back(std::move(line));
    });
  }
  std::vector<std::string> in_text = MessageBase::get_control_lines();
  lines.insert(lines.end(), in_text.begin(), in_text.end());
  return lines;
}

// --- The text --------------------------------------------------------------

void JamBase::start_text() {
  last_line_wrapped = false;
  text_incomplete_ = false;
  text_used_up_ = false;
  const uint32_t offset = header_field(message_header::kTxtOffset);
  const uint32_t length = header_field(message_header::kTxtLen);
  // Both unsigned 32-bit; a text reaching past 4 GiB cannot have been
  // written, as no offset could point behind it.
  if (int64_t{offset} + length > kJdtAddressable) {
    last_error_ = kJamDamagedRecord;
    text_incomplete_ = true;
    text_first = 0;
    text_end = -1;
    text_pos = 0;
    text_origin = 0;
    text_shift = 0;
    return;
  }
  text_first = offset;
  text_end = int64_t{offset} + length - 1;
  text_pos = text_first;
  text_origin = offset;
  text_shift = 0;
}

bool JamBase::end_of_text() { return text_used_up_; }

bool JamBase::text_window_holds_pos() const {
  return text_pos >= text_start && text_pos < text_start + text_count;
}

void JamBase::read_text_window() {
  uint16_t error = load_window(kTextWindow, [&] {
    text_start = std::max<int64_t>(0, text_pos - kTextLead);
    text_count = 0;
    uint32_t read = 0;
    uint16_t result = text_file.read_at(text_start, text_window.data(), kTextWindowBytes, &read);
    if (result == 0) text_count = read;
    return result;
  });
  if (error != 0) {
    last_error_ = error;
    text_count = 0;
  }
}

bool JamBase::follow_moved_text() {
  constexpr int kTries = 4;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int64_t k = int64_t{header_number} - base_msg_num();
    if (k < 0 || k > std::numeric_limits<int32_t>::max()) return false;
    // Straight from the files, under the value of the counter the text
    // window was read under.
    uint8_t bytes[index_record::kSize];
    uint32_t read = 0;
    uint16_t error = index_file.read_at(k, bytes, 1, &read);
    if (error == 0 && read != 1) error = kJamDamagedRecord;
    const JamIndexRecord record = decode_index_record(bytes);
    if (error == 0 && !record.has_header()) return false;  // deleted meanwhile
    if (error == 0) error = read_stored_fixed_part(record.hdr_offset);
    uint32_t after = 0;
    if (!read_mod_counter(&after)) return false;
    if (after != window_epoch) {
      adopt_epoch(after, 0);
      continue;
    }
    if (error != 0 || !scratch_is_loaded_message()) return false;
    const uint32_t now = decode_fixed32(&scratch[message_header::kTxtOffset]);
    const int64_t shift = int64_t{now} - text_origin;
    text_first += shift;
    text_end += shift;
    text_pos += shift;
    text_shift += shift;
    text_origin = now;
    header_offset = record.hdr_offset;
    set_header_field(message_header::kTxtOffset, now);
    encode_fixed32(&loaded_fixed[message_header::kTxtOffset], now);
    header_epoch = after;
    return true;
  }
  return false;
}

void JamBase::load_text_window() {
  constexpr int kTries = 4;
  for (int attempt = 0;; ++attempt) {
    read_text_window();
    if (header_offset == kNoHeader || window_epoch == header_epoch) break;
    // The base changed since the header was read: a pack may have moved
    // the text, and the window may hold other messages' bytes there.
    if (attempt == kTries - 1 || !follow_moved_text()) {
      last_error_ = kJamMessageChanged;
      text_incomplete_ = true;
      text_end = text_pos - 1;  // nothing more of it can be vouched for
      text_count = 0;
      return;
    }
  }
  // A text said to run past the end of ".jdt" ends where the file does,
  // rather than yielding a NUL for every byte it claims; it is not whole.
  if (!text_window_holds_pos() && text_pos <= text_end && text_pos >= text_first) {
    text_end = text_pos - 1;
    text_incomplete_ = true;
  }
}

uint8_t JamBase::get_char() {
  if (!text_remains()) {
    text_used_up_ = true;
    return 0;
  }
  // The common case first: the position lies in the window. Unsigned, a
  // position below the window start is out of range too.
  const uint64_t offset = static_cast<uint64_t>(text_pos - text_start);
  if (offset < text_count) {
    ++text_pos;
    return text_window[offset];
  }
  if (!text_window_holds_pos()) load_text_window();
  if (!text_remains()) {  // ".jdt" ended before the text
    text_used_up_ = true;
    return 0;
  }
  const uint8_t c = text_window_holds_pos() ? text_window[text_pos - text_start] : 0;
  if (text_pos < kJdtAddressable) ++text_pos;
  return c;
}

size_t JamBase::get_text_block(uint8_t* buffer, size_t capacity) {
  size_t delivered = 0;
  while (delivered < capacity && text_remains()) {
    if (!text_window_holds_pos()) {
      load_text_window();
      if (!text_window_holds_pos()) break;  // the text ended at the end of ".jdt"
    }
    // Text remains, so text_first <= text_pos <= text_end.
    const size_t in_text = static_cast<size_t>(text_end - text_pos + 1);
    const size_t in_window = static_cast<size_t>(text_start + text_count - text_pos);
    const size_t n = std::min({capacity - delivered, in_text, in_window});
    const auto first = text_window.begin() + (text_pos - text_start);
    std::copy(first, first + static_cast<ptrdiff_t>(n), buffer + delivered);
    delivered += n;
    text_pos += static_cast<int64_t>(n);
  }
  // The blocks have run out: the text has ended, as after get_char's 0.
  if (!text_remains()) text_used_up_ = true;
  return delivered;
}

// Characters are read until a CR (with the LF that may follow it) ends the
// line, the line is full, or a read finds nothing left: the text then ends
// as in every format, with end_of_text true only after that read.
std::string JamBase::get_line(uint16_t max) {
  const size_t limit = std::min<uint16_t>(max, 255);
  bool skip_one_space = last_line_wrapped;
  last_line_wrapped = true;
  std::string line;
  bool done = false;
  size_t break_length = 0;  // the line up to and including its last space
  int64_t break_pos = 0;    // the text position just after that space, from the first place
  while (!done && line.size() < limit && !end_of_text()) {
    const uint8_t c = get_char();
    switch (c) {
      case kCarriageReturn:
        done = true;
        last_line_wrapped = false;
        if (text_remains()) {
          // Relative to the text's first place: reading may follow it.
          const int64_t after_cr = text_pos - text_shift;
          if (get_char() != kLineFeed) text_pos = after_cr + text_shift;
        }
        break;
      case 0x00:
      case kLineFeed:
      case kSoftLineEnd:
        break;
      case ' ':
        if (line.empty() && skip_one_space) {
          skip_one_space = false;  // the space at which the previous line broke
        } else {
          line.push_back(' ');
          break_length = line.size();
          break_pos = text_pos - text_shift;
        }
        break;
      default:
        line.push_back(static_cast<char>(c));
    }
  }
  if (done || end_of_text() || break_length == 0) return line;
  // The line is full and text remains: break it after its last space.
  line.resize(break_length);
  text_pos = break_pos + text_shift;
  return line;
}

bool JamBase::line_was_wrapped() { return last_line_wrapped; }

// The offset's 32 bits, as JAM stores it: positions above 2 GiB come back
// negative through the interface and are read unsigned again here.
int32_t JamBase::get_text_position() {
  return static_cast<int32_t>(static_cast<uint32_t>(text_pos - text_shift));
}

void JamBase::set_text_position(int32_t position) {
  text_pos = static_cast<uint32_t>(position) + text_shift;
  text_used_up_ = false;
}

// --- Accessors -------------------------------------------------------------

std::string JamBase::get_from() { return from_name; }
std::string JamBase::get_to() { return to_name; }
std::string JamBase::get_subject() { return subject; }
std::string JamBase::get_date() { return date_text; }
std::string JamBase::get_time() { return time_text; }
uint16_t JamBase::get_cost() {
  return static_cast<uint16_t>(header_field(message_header::kCost) & 0xFFFF);
}
int32_t JamBase::get_reply_to() {
  return static_cast<int32_t>(header_field(message_header::kReplyTo));
}
int32_t JamBase::get_next_reply() {
  return static_cast<int32_t>(header_field(message_header::kReplyFirst));
}
int32_t JamBase::get_stored_number() { return header_number; }
void JamBase::get_orig_address(NetAddress& address) { address = orig_address; }
void JamBase::get_dest_address(NetAddress& address) { address = dest_address; }

bool JamBase::is_local() { return has_attribute(kAttrLocal); }
bool JamBase::is_crash() { return has_attribute(kAttrCrash); }
bool JamBase::is_kill_sent() { return has_attribute(kAttrKillSent); }
bool JamBase::is_sent() { return has_attribute(kAttrSent); }
bool JamBase::is_file_attach() { return has_attribute(kAttrFileAttach); }
bool JamBase::is_receipt_request() { return has_attribute(kAttrReceiptRequest); }
bool JamBase::is_audit_request() { return has_attribute(kAttrAuditRequest); }
bool JamBase::is_receipt() { return false; }  // JAM has no such attribute
bool JamBase::is_file_request() { return has_attribute(kAttrFileRequest); }
bool JamBase::is_received() { return has_attribute(kAttrReceived); }
bool JamBase::is_private() { return has_attribute(kAttrPrivate); }
bool JamBase::is_deleted() { return has_attribute(kAttrDeleted); }
bool JamBase::is_echoed() { return true; }

void JamBase::set_local(bool on) { set_attribute(kAttrLocal, on); }
void JamBase::set_received(bool on) { set_attribute(kAttrReceived, on); }
void JamBase::set_private(bool on) { set_attribute(kAttrPrivate, on); }
void JamBase::set_crash(bool on) { set_attribute(kAttrCrash, on); }
void JamBase::set_kill_sent(bool on) { set_attribute(kAttrKillSent, on); }
void JamBase::set_sent(bool on) { set_attribute(kAttrSent, on); }
void JamBase::set_file_attach(bool on) { set_attribute(kAttrFileAttach, on); }
void JamBase::set_receipt_request(bool on) { set_attribute(kAttrReceiptRequest, on); }
void JamBase::set_audit_request(bool on) { set_attribute(kAttrAuditRequest, on); }
void JamBase::set_is_receipt(bool) {}
void JamBase::set_file_request(bool on) { set_attribute(kAttrFileRequest, on); }

uint16_t JamBase::get_sub_area() { return 0; }

// --- Updating --------------------------------------------------------------

// Rereads the fixed part of the header at `offset` into scratch.
uint16_t JamBase::read_stored_fixed_part(uint32_t offset) {
  uint32_t read = 0;
  uint16_t error = header_file.seek(offset);
  if (error == 0) error = header_file.read(scratch.data(), message_header::kFixedSize, &read);
  if (error == 0 && read != message_header::kFixedSize) error = kJamDamagedRecord;
  return error;
}

// Under the lock: the index record of the loaded header's number, fresh
// from ".jdx" (another program may have deleted the message meanwhile, or a
// pack moved its header).
uint16_t JamBase::reread_index_record(int32_t* position, JamIndexRecord* record) {
  const int64_t k = int64_t{header_number} - base_msg_num();
  if (k < 0 || k > std::numeric_limits<int32_t>::max()) return kJamDamagedRecord;
  *position = static_cast<int32_t>(k);
  return read_index_record(*position, record);
}

// The header a number's index record leads to is the message that was read
// when it carries the same number, text length, subfield length and date:
// a pack moves a message byte for byte, changing only where its header and
// text lie.
uint16_t JamBase::find_loaded_header(const JamIndexRecord& record) {
  if (!record.has_header()) return kJamMessageChanged;
  if (uint16_t error = read_stored_fixed_part(record.hdr_offset); error != 0) return error;
  return scratch_is_loaded_message() ? 0 : kJamMessageChanged;
}

bool JamBase::scratch_is_loaded_message() const {
  const uint8_t* stored = scratch.data();
  if (!std::equal(std::begin(kSignature), std::end(kSignature), stored + message_header::kSignature)) {
    return false;
  }
  for (size_t field : {message_header::kMsgNum, message_header::kTxtLen, message_header::kSubfieldLen,
                       message_header::kDateWritten}) {
    if (decode_fixed32(stored + field) != decode_fixed32(&loaded_fixed[field])) return false;
  }
  return true;
}

void JamBase::merge_changes_into_stored() {
  for (size_t field = 0; field < message_header::kFixedSize; field += 4) {
    const uint32_t loaded = decode_fixed32(&loaded_fixed[field]);
    const uint32_t changed = header_field(field);
    const uint32_t stored = decode_fixed32(&scratch[field]);
    uint32_t merged = stored;
    if (field == message_header::kAttribute || field == message_header::kAttribute2) {
      const uint32_t ours = loaded ^ changed;  // the bits the setters changed
      merged = (stored & ~ours) | (changed & ours);
    } else if (changed != loaded) {
      merged = changed;
    }
    encode_fixed32(&scratch[field], merged);
  }
}

uint16_t JamBase::store_fixed_part(uint32_t offset) {
  uint16_t error = header_file.seek(offset);
  if (error == 0) error = header_file.write(scratch.data(), message_header::kFixedSize);
  if (error != 0) return error;
  patch_header_window(offset, scratch.data(), message_header::kFixedSize);
  std::copy_n(scratch.begin(), message_header::kFixedSize, header_buffer.begin());
  std::copy_n(scratch.begin(), message_header::kFixedSize, loaded_fixed.begin());
  header_offset = offset;
  return 0;
}

// The header is found again under the lock, as a pack may have moved it
// since read_header; only what the setters changed is written, over what is
// stored now.
void JamBase::rewrite_header() {
  if (header_offset == kNoHeader) return;
  if (!lock_base()) {
    last_error_ = kJamLockFailed;
    return;
  }
  int32_t position = 0;
  JamIndexRecord record;
  uint16_t error = reread_index_record(&position, &record);
  if (error == 0) error = find_loaded_header(record);
  if (error == 0) {
    merge_changes_into_stored();
    error = store_fixed_part(record.hdr_offset);
  }
  if (error != 0) last_error_ = error;
  unlock_base();
}

// Marks the header deleted and empties its index record; every number stays
// where it is, and base_msg_num is left to the packing tools.
void JamBase::delete_message() {
  if (header_offset == kNoHeader || is_deleted()) return;
  if (!lock_base()) {
    last_error_ = kJamLockFailed;
    return;
  }
  int32_t position = 0;
  JamIndexRecord record;
  uint16_t error = reread_index_record(&position, &record);
  if (error == 0 && !record.has_header()) {
    set_attribute(kAttrDeleted, true);  // another program deleted it already
    unlock_base();
    return;
  }
  if (error == 0) error = find_loaded_header(record);
  if (error == 0) {
    const bool counted =
        (decode_fixed32(&scratch[message_header::kAttribute]) & kAttrDeleted) == 0;
    set_attribute(kAttrDeleted, true);
    merge_changes_into_stored();
    error = store_fixed_part(record.hdr_offset);
    if (error == 0) error = write_index_record(position, JamIndexRecord{});
    if (error == 0) {
      const uint32_t active = base_field(base_header::kActiveMsgs);
      if (counted && active > 0) set_base_field(base_header::kActiveMsgs, active - 1);
      set_base_field(base_header::kModCounter, base_field(base_header::kModCounter) + 1);
      // Counted now, also where a caller holds the lock across many
      // deletions (a purge): a kill then leaves every count made so far.
      if (uint16_t count_error = store_base_header(); count_error != 0) last_error_ = count_error;
    }
  }
  if (error != 0) {
    last_error_ = error;
    // What is stored decides: a failed deletion leaves the message as it is.
    const bool stored_deleted =
        (decode_fixed32(&loaded_fixed[message_header::kAttribute]) & kAttrDeleted) != 0;
    set_attribute(kAttrDeleted, stored_deleted);
  }
  unlock_base();
}

}  // namespace morvalen
