// SPDX-License-Identifier: MIT
// The Squish engine: opening an area, the base lock, the index in memory,
// the frames, and the changes of a stored message (update, remove). The
// walk is squish_cursor.cpp, storing new messages squish_write.cpp, the
// mending of what a killed writer left squish_repair.cpp, the last-read
// file and the addressed-to walk squish_lastread.cpp.
#include "msgbase/squish/squish_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/text.h"
#include "msgbase/squish/squish_cursor.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"

namespace morvalen {
namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;

// The attributes of the interface and their bits; echoed is the inverse
// of the scanned bit.
struct AttributeBit {
  Attribute attribute;
  uint32_t bit;
};
constexpr AttributeBit kAttributeBits[] = {
    {Attribute::local, kSquishLocal},
    {Attribute::received, kSquishReceived},
    {Attribute::private_, kSquishPrivate},
    {Attribute::crash, kSquishCrash},
    {Attribute::kill_sent, kSquishKillSent},
    {Attribute::sent, kSquishSent},
    {Attribute::file_attach, kSquishFileAttach},
    {Attribute::receipt_request, kSquishReceiptRequest},
    {Attribute::audit_request, kSquishAuditRequest},
    {Attribute::is_receipt, kSquishIsReceipt},
    {Attribute::file_request, kSquishFileRequest},
};

bool plausible_control_line(std::string_view line) {
  const std::string_view keyword = control_keyword(line);
  if (keyword.empty()) return false;
  for (char c : keyword) {
    const auto u = static_cast<uint8_t>(c);
    if (u < 0x21 || u > 0x7E) return false;
  }
  for (char c : line) {
    const auto u = static_cast<uint8_t>(c);
    if (u < 0x20 && u != '\t') return false;
  }
  return true;
}

}  // namespace

// ---- What a message header holds, as the engine's values ----

Attributes squish_attributes(uint32_t bits) {
  Attributes attributes;
  for (const AttributeBit& b : kAttributeBits) attributes.set(b.attribute, (bits & b.bit) != 0);
  attributes.set(Attribute::echoed, (bits & kSquishScanned) == 0);
  return attributes;
}

uint32_t squish_attribute_bits(uint32_t bits, const Attributes& set, const Attributes& clear) {
  for (const AttributeBit& b : kAttributeBits) {
    if (set.has(b.attribute)) bits |= b.bit;
    if (clear.has(b.attribute)) bits &= ~b.bit;
  }
  if (set.has(Attribute::echoed)) bits &= ~kSquishScanned;
  if (clear.has(Attribute::echoed)) bits |= kSquishScanned;
  return bits;
}

DateTime squish_written(uint32_t date_written, const uint8_t* t) {
  DateTime written = unpack_date_time(squish_date_to_packed(date_written));
  // The packed time keeps every other second; the written date's text,
  // "DD Mon YY  HH:MM:SS", keeps them all. Its second is taken when the
  // text is the same moment as the packed date (other programs fill it
  // from the mail's own date, or leave it empty).
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  for (size_t at : {0, 1, 7, 8, 11, 12, 14, 15, 17, 18}) {
    if (!digit(t[at])) return written;
  }
  if (t[13] != ':' || t[16] != ':') return written;
  auto two = [t](int at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  const std::string_view month(reinterpret_cast<const char*>(t + 3), 3);
  const int second = two(17);
  if (two(0) == written.day && two(7) == written.year % 100 && two(11) == written.hour &&
      two(14) == written.minute && second / 2 == written.second / 2 && second < 60 &&
      month == month_name(written.month)) {
    written.second = static_cast<uint16_t>(second);
  }
  return written;
}

void set_squish_written(const DateTime& when, SquishMessageHeader* header) {
  DateTime d = when;
  if (d.year == 0) {
    const platform::LocalTime now = platform::local_now();
    d = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  // The DOS packed date holds the years 1980 to 2107.
  d.year = std::clamp<uint16_t>(d.year, 1980, 2107);
  header->date_written = packed_to_squish_date(pack_date_time(d));
  // FTS-0001's form, the hour with its leading zero (format_date's HH has
  // a space there).
  auto two = [](unsigned v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; };
  const std::string fts = format_date(d, "DD NNN YY  ") + two(d.hour) + ":" + two(d.minute) + ":" +
                          two(d.second);
  header->fts_date.fill(0);
  text_to_fixed(fts, header->fts_date.size(), header->fts_date.data());
}

namespace {

// A fixed text field into `out`, whose buffer is kept: a walk dates and
// names every message, and a new string for each field was a good part of
// reading a header.
void assign_fixed(const uint8_t* field, size_t size, std::string* out) {
  const void* nul = std::memchr(field, 0, size);
  const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
  out->assign(reinterpret_cast<const char*>(field), length);
}

NetAddress address_at(const uint8_t* p) {
  return {decode_fixed16(p), decode_fixed16(p + 2), decode_fixed16(p + 4), decode_fixed16(p + 6)};
}

}  // namespace

void squish_header_values(const uint8_t* b, Header* h) {
  namespace f = squish_message_header;
  assign_fixed(b + f::kFromName, kSquishNameField, &h->from);
  assign_fixed(b + f::kToName, kSquishNameField, &h->to);
  assign_fixed(b + f::kSubject, kSquishSubjectField, &h->subject);
  h->orig = address_at(b + f::kOrigAddress);
  h->dest = address_at(b + f::kDestAddress);
  h->written = squish_written(decode_fixed32(b + f::kDateWritten), b + f::kFtsDate);
  if (const uint32_t arrived = decode_fixed32(b + f::kDateArrived); arrived != 0) {
    h->arrived = unpack_date_time(squish_date_to_packed(arrived));
  } else {
    h->arrived.reset();
  }
  h->reply_to = decode_fixed32(b + f::kReplyTo);
  h->next_reply = decode_fixed32(b + f::kReplies);
  h->cost = 0;
  h->attributes = squish_attributes(decode_fixed32(b + f::kAttributes));
  h->deleted = false;
}

std::vector<std::string> squish_control_lines(const uint8_t* area, size_t size) {
  std::vector<std::string> lines;
  const void* nul = std::memchr(area, 0, size);
  const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - area) : size;
  if (end == 0 || area[0] != static_cast<uint8_t>(kControlMark)) return lines;
  const std::string_view all(reinterpret_cast<const char*>(area), end);
  size_t at = 1;
  while (at <= all.size()) {
    size_t next = all.find(kControlMark, at);
    if (next == std::string_view::npos) next = all.size();
    std::string_view line = all.substr(at, next - at);
    // A writer that ended its lines is read as if it had not.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (plausible_control_line(line)) lines.emplace_back(line);
    at = next + 1;
  }
  return lines;
}

// ---- The engine ----

SquishEngine::SquishEngine() : free_cache_(kSquishFreeCacheEntries) { layout_ = squish_layout; }

SquishEngine::~SquishEngine() {
  close_data_file();
  close_index_file();
}

const FormatRules& SquishEngine::rules() const {
  static const FormatRules rules = [] {
    FormatRules r;
    // get_char ends the text only when it finds none left, and the
    // format's own get_line marks a line wrapped also at the end.
    r.text_end = DisplayLineReader::End::kAfterEmptyRead;
    r.line_at_end_marks_wrapped = true;
    r.has_cost = false;
    r.has_echoed_state = true;
    r.time_text = FormatRules::TimeText::kWithSeconds;
    // The numbers come from the index, for the message the walk is on;
    // the search reads the header of each match to compare its recipient.
    r.numbers_from_cursor = true;
    r.search_loads_header = true;
    // Whole seconds: the written date's text keeps them (the packed date
    // beside it every other one).
    r.seconds_step = 1;
    return r;
  }();
  return rules;
}

void SquishEngine::set_path(const std::string& path) { base_path_ = squish::base_path_of(path); }

bool SquishEngine::exists() { return file_exists(file_name(kSquishDataExtension)); }

Status SquishEngine::failure(uint16_t number) const {
  const std::string data = data_name_.empty() ? file_name(kSquishDataExtension) : data_name_;
  switch (number) {
    case 0: return Status();
    case kSquishShortRead:
    case kSquishHeaderTooLong:
    case kSquishBadFrameOffset:
    case kSquishNotASquishHeader:
    case kSquishDamagedIndex: return Status(StatusCode::kDamaged, number, data);
    case kSquishDataFileOpen:
    case kSquishCannotChange:
    case kSquishBadControlLine: return Status(StatusCode::kInvalid, number, data);
    case kSquishIndexSeekFailed: return Status(StatusCode::kIo, number, data);
    case kSquishNoIndexTable: return Status(StatusCode::kNoMemory, number, data);
    case kSquishMessageGone: return Status(StatusCode::kNotFound, number, data);
    default: return Status::from_platform(number, data);
  }
}

Status SquishEngine::open(OpenMode mode) {
  read_only_ = mode == OpenMode::kReadOnly;
  ReadOnlyFileAccess access(read_only_);
  if (!data_file_.is_open() && !index_file_.is_open()) {
    choose_files();
    // Staged files go when their switch is finished, which another
    // program may do between the look and the open: the base's own files
    // then hold what they did.
    if (on_staged_files_ && open_index_file() != 0) {
      data_name_.clear();
      index_name_.clear();
      on_staged_files_ = false;
    }
  }
  if (const uint16_t error = open_index_file(); error != 0) {
    // The format's number, with what the system said of the index file.
    const Status why = Status::from_platform(error, index_file_.name());
    close_index_file();
    return Status(why.code(), kSquishIndexUnavailable, why.path(), why.system_error());
  }
  if (const uint16_t error = open_data_file(); error != 0) {
    const Status why = failure(error);
    close_data_file();
    close_index_file();
    return why;
  }
  load_index();
  if (Status layout = check_layout(); !layout.ok()) {
    close_data_file();
    close_index_file();
    return layout;
  }
  opened_ = true;
  last_error_ = 0;
  return Status();
}

// What no Squish program writes: a frame header shorter than its 28 bytes,
// a chain that starts inside the base header, an index none of whose
// records names a frame of the data file (a file of other bytes under the
// name). A base header cut short (a creator killed before writing it) is
// an empty base, as readers have always read it.
Status SquishEngine::check_layout() {
  if (header_read_ok_) {
    const SquishBaseHeader& h = base_header_;
    const uint32_t header_end = layout_.base_header_length;
    auto inside_header = [header_end](uint32_t offset) { return offset != 0 && offset < header_end; };
    if ((h.frame_header_size != 0 && h.frame_header_size < kSquishFrameHeaderSize) ||
        inside_header(h.first_frame) || inside_header(h.last_frame) ||
        inside_header(h.first_free_frame) || inside_header(h.last_free_frame)) {
      return failure(kSquishNotASquishHeader);
    }
  }
  if (index_.empty()) return Status();
  const uint64_t size = data_file_size();
  const uint64_t least = uint64_t{layout_.frame_header_length} + kSquishMessageHeaderSize;
  for (const SquishIndexRecord& record : index_) {
    if (record.frame_offset >= layout_.base_header_length && record.frame_offset + least <= size) {
      return Status();
    }
  }
  Status damaged = failure(kSquishDamagedIndex);
  return damaged.at(index_file_.name());
}

Status SquishEngine::close() {
  ReadOnlyFileAccess access(read_only_);
  close_data_file();
  close_index_file();
  opened_ = false;
  lock_depth_ = 0;
  return Status();
}

uint16_t SquishEngine::open_index_file() {
  if (index_file_.is_open()) return 0;
  assign_file(index_file_, index_name_.empty() ? file_name(kSquishIndexExtension) : index_name_);
  open_mode = kSharedReadWrite;
  if (!open_retry(index_file_, kSquishIndexRecordSize)) return last_io_error;
  return 0;
}

uint16_t SquishEngine::open_data_file() {
  if (data_file_.is_open()) return 0;
  assign_file(data_file_, data_name_.empty() ? file_name(kSquishDataExtension) : data_name_);
  open_mode = kSharedReadWrite;
  if (!open_retry(data_file_, 1)) return last_io_error;

  std::array<uint8_t, 2> length_field{};
  uint32_t got = 0;
  if (!read_retry(data_file_, length_field.data(), 2, &got)) return last_io_error;
  uint32_t header_length = got == 2 ? decode_fixed16(length_field.data()) : 0;
  if (header_length == 0) header_length = squish_layout.base_header_length;
  // A header too short to hold the fields used here would have them
  // written back into whatever follows it.
  if (header_length > kSquishMaxBaseHeaderLength || header_length < squish_base_header::kTrailing) {
    return kSquishHeaderTooLong;
  }
  squish_layout.base_header_length = header_length;
  layout_ = squish_layout;
  read_base_header();
  return 0;
}

void SquishEngine::close_data_file() {
  drop_window();
  if (locked_) {
    unlock_region(data_file_, 0, 1);
    locked_ = false;
  }
  if (data_file_.is_open()) data_file_.close();
}

void SquishEngine::close_index_file() {
  if (index_file_.is_open()) index_file_.close();
}

// The size of the data file, for bounds on what a frame may claim.
uint32_t SquishEngine::data_file_size() {
  int64_t size = 0;
  if (data_file_.size(&size) != 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

void SquishEngine::read_base_header() {
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  const uint32_t length = layout_.base_header_length;
  uint32_t got = 0;
  header_read_ok_ = false;
  if (!read_retry_at(data_file_, 0, bytes.data(), length, &got)) {
    last_error_ = last_io_error;
    return;
  }
  if (got < length) {
    // Keep what was known rather than work on a cut header.
    last_error_ = kSquishShortRead;
    return;
  }
  base_header_ = decode_base_header(bytes.data());
  read_header_bytes_ = bytes;
  header_read_ok_ = true;
  const uint16_t frame_header_size = base_header_.frame_header_size;
  if (frame_header_size >= kSquishFrameHeaderSize) {
    layout_.frame_header_length = frame_header_size;
    squish_layout.frame_header_length = frame_header_size;
  }
}

void SquishEngine::write_base_header() {
  drop_window();
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  encode_base_header(base_header_, bytes.data());
  if (!write_retry_at(data_file_, 0, bytes.data(), layout_.base_header_length)) {
    last_error_ = last_io_error;
  }
}

// ---- A pack's switch to its packed files ----

void SquishEngine::choose_files() {
  const squish::SquishFileNames names = squish::current_file_names(base_path_);
  data_name_ = names.data;
  index_name_ = names.index;
  on_staged_files_ = names.staged;
}

// Both files again, as choose_files names them now. Only without the lock.
void SquishEngine::reopen_files() {
  close_data_file();
  close_index_file();
  index_cache_valid_ = false;
  free_cache_valid_ = false;
  open_index_file();
  open_data_file();
}

// A reader that opened the staged files of an interrupted pack goes back
// to the base's own once the switch is finished (they then hold what the
// staged ones did, and the mail written since); one that opened the base's
// own files while a killed pack's switch is unfinished reads the staged
// ones meanwhile. One stat when nothing changed.
void SquishEngine::follow_pack_switch() {
  if (locked_) return;
  if (!on_staged_files_ && !squish::pack_record_present(base_path_)) return;
  const squish::SquishFileNames names = squish::current_file_names(base_path_);
  if (names.staged == on_staged_files_) return;
  data_name_ = names.data;
  index_name_ = names.index;
  on_staged_files_ = names.staged;
  reopen_files();
}

// Under the lock, before anything is changed: an interrupted pack's switch
// is finished first, so that no change goes into files about to be copied
// over. An engine that only reads never does it.
bool SquishEngine::finish_interrupted_pack() {
  if (read_only_file_access || !squish::pack_record_present(base_path_)) return true;
  std::string failure;
  if (squish::finish_pending_pack(base_path_, data_file_, index_file_, &failure)) return true;
  last_error_ = platform::kAccessDenied;
  return false;
}

// ---- The base lock ----

void SquishEngine::take_base_lock() {
  // Changes go only to the base's own files, locked on their own data file.
  if (on_staged_files_ && !read_only_file_access) {
    data_name_.clear();
    index_name_.clear();
    on_staged_files_ = false;
    reopen_files();
  }
  locked_ = lock_region_retry(data_file_, 0, 1) == 0;
  if (locked_ && !finish_interrupted_pack()) {
    unlock_region(data_file_, 0, 1);
    locked_ = false;
  }
  // Work on the area as it is now, whoever changed it last.
  index_from_cache_ = false;
  drop_window();
  read_header_bytes_.fill(0);
  read_base_header();
  free_cache_valid_ = false;
  // Whether nobody has changed the base since the index in memory was
  // last the file's: then the records a change does not reread still are.
  lock_found_seen_header_ =
      locked_ && header_read_ok_ && seen_header_valid_ &&
      std::equal(seen_header_bytes_.begin(), seen_header_bytes_.begin() + layout_.base_header_length,
                 read_header_bytes_.begin());
}

// The lock for updating or removing the message a cursor read last.
// Whenever we do not hold the lock the index is another program's to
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
// failed), the whole index is read again, as lock_for_write does.
bool SquishEngine::lock_for_read_message(bool with_following_records) {
  take_base_lock();
  const uint32_t header_count = base_header_.message_count;
  if (locked_ && !header_read_ok_) {
    // A header that could not be read is not written back (lock_for_write).
    unlock_region(data_file_, 0, 1);
    locked_ = false;
  }
  if (!locked_) {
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

bool SquishEngine::unlock_base() {
  if (!locked_) return false;
  const uint16_t error_before = last_error_;
  last_error_ = 0;
  write_base_header();
  save_index();
  // The index in memory is the file's now when the whole of it was read
  // under this lock, or when nobody else had changed the base since it last
  // was (the records not reread are then still the file's).
  const bool whole_index = index_table_ok_ && index_image_first_ == 0 && index_image_to_end_ &&
                           index_file_records_ == index_.size();
  const uint16_t write_back = last_error_;
  if (last_error_ == 0) {
    remember_index_cache();
    if (whole_index || lock_found_seen_header_) {
      std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
      encode_base_header(base_header_, bytes.data());
      remember_seen_header(bytes.data());
    } else {
      seen_header_valid_ = false;
    }
  } else {
    index_cache_valid_ = false;
    seen_header_valid_ = false;
  }
  last_error_ = write_back != 0 ? write_back : error_before;
  unlock_region(data_file_, 0, 1);
  locked_ = false;
  return write_back == 0;
}

Status SquishEngine::lock() {
  if (read_only_) return Status(StatusCode::kReadOnly, platform::kAccessDenied, base_path_);
  ReadOnlyFileAccess access(read_only_);
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return Status();
  }
  last_error_ = 0;
  if (!lock_for_write()) {
    const uint16_t error = last_error_;
    if (error == platform::kAccessDenied || error == 0) {
      return Status(StatusCode::kBusy, platform::kAccessDenied, data_file_.name());
    }
    return failure(error);
  }
  lock_depth_ = 1;
  return Status();
}

Status SquishEngine::unlock() {
  if (lock_depth_ == 0) return Status(StatusCode::kInvalid, platform::kAccessDenied, base_path_);
  ReadOnlyFileAccess access(read_only_);
  if (--lock_depth_ > 0) return Status();
  last_error_ = 0;
  if (!unlock_base()) return failure(last_error_ != 0 ? last_error_ : platform::kAccessDenied);
  return Status();
}

// The lock for one change, unless the caller holds it: for the message a
// cursor read last (of_read_message), or the whole base.
Status SquishEngine::take_change_lock(bool of_read_message, bool with_following_records,
                                      bool* took) {
  *took = false;
  if (read_only_) return Status(StatusCode::kReadOnly, platform::kAccessDenied, base_path_);
  if (!opened_) return Status(StatusCode::kInvalid, kErrorNotOpen, base_path_);
  if (lock_depth_ > 0) return Status();
  last_error_ = 0;
  const bool locked = of_read_message ? lock_for_read_message(with_following_records)
                                      : lock_for_write();
  if (!locked) {
    const uint16_t error = last_error_;
    if (error == platform::kAccessDenied || error == 0 || error == platform::kLockViolation) {
      return Status(StatusCode::kBusy, platform::kAccessDenied, data_file_.name());
    }
    return failure(error);
  }
  *took = true;
  return Status();
}

void SquishEngine::release_change_lock(bool took) {
  if (took) unlock_base();
}

// ---- Frames ----

bool SquishEngine::frame_in_bounds(uint32_t offset) const {
  return offset >= layout_.base_header_length &&
         uint64_t{offset} + kSquishFrameHeaderSize <= base_header_.end_offset;
}

bool SquishEngine::read_frame_header(SquishFrameHeader& header, uint32_t offset, Window* window) {
  std::array<uint8_t, kSquishFrameHeaderSize> bytes{};
  uint32_t got = 0;
  last_error_ = read_data(offset, bytes.data(), kSquishFrameHeaderSize, &got, window);
  if (last_error_ != 0) return false;
  if (got < kSquishFrameHeaderSize) {
    last_error_ = kSquishShortRead;
    return false;
  }
  header = decode_frame_header(bytes.data());
  return true;
}

bool SquishEngine::write_frame_header(const SquishFrameHeader& header, uint32_t offset) {
  drop_window();
  if (offset == last_written_frame_) last_written_header_ = header;
  std::array<uint8_t, kSquishFrameHeaderSize> bytes{};
  encode_frame_header(header, bytes.data());
  last_error_ = 0;
  if (!write_retry_at(data_file_, offset, bytes.data(), kSquishFrameHeaderSize)) {
    last_error_ = last_io_error;
    return false;
  }
  return true;
}

// Joins the frame's neighbours to each other. A link read from disk that
// points outside the frames is not followed: writing there would land in
// the base header or past the end of the used file.
void SquishEngine::unlink_frame(const SquishFrameHeader& header) {
  auto set_link = [this](uint32_t offset, bool next, uint32_t value) {
    SquishFrameHeader neighbour;
    if (!frame_in_bounds(offset)) {
      last_error_ = kSquishBadFrameOffset;
      return;
    }
    if (!read_frame_header(neighbour, offset)) return;
    (next ? neighbour.next_frame : neighbour.prev_frame) = value;
    write_frame_header(neighbour, offset);
  };
  if (header.prev_frame != 0) set_link(header.prev_frame, true, header.next_frame);
  if (header.next_frame != 0) set_link(header.next_frame, false, header.prev_frame);
}

void SquishEngine::link_frame_after(SquishFrameHeader& header, uint32_t offset, uint32_t next) {
  if (offset == 0) return;
  SquishFrameHeader before;
  if (!frame_in_bounds(offset)) {
    last_error_ = kSquishBadFrameOffset;
    return;
  }
  if (!read_frame_header(before, offset)) return;
  before.next_frame = next;
  write_frame_header(before, offset);
  header.prev_frame = offset;
}

bool SquishEngine::read_message_header(uint32_t frame_offset, SquishMessageHeader* header,
                                       std::array<uint8_t, kSquishMessageHeaderSize>* bytes,
                                       Window* window) {
  std::array<uint8_t, kSquishMessageHeaderSize> own{};
  std::array<uint8_t, kSquishMessageHeaderSize>& raw = bytes != nullptr ? *bytes : own;
  raw.fill(0);
  uint32_t got = 0;
  last_error_ = read_data(int64_t{frame_offset} + layout_.frame_header_length, raw.data(),
                          kSquishMessageHeaderSize, &got, window);
  if (last_error_ == 0 && got < kSquishMessageHeaderSize) last_error_ = kSquishShortRead;
  if (header != nullptr) *header = decode_message_header(raw.data());
  return last_error_ == 0;
}

bool SquishEngine::write_message_header(const SquishMessageHeader& header, uint32_t frame_offset) {
  drop_window();
  std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
  encode_message_header(header, bytes.data());
  last_error_ = 0;
  if (!write_retry_at(data_file_, int64_t{frame_offset} + layout_.frame_header_length,
                      bytes.data(), kSquishMessageHeaderSize)) {
    last_error_ = last_io_error;
    return false;
  }
  return true;
}

// Reading goes through a cursor's window of the data file: one read serves
// the frame header, the message header and the text of a message, and of
// the messages after it, which mostly follow it in the file; per message it
// took a seek and a read for each of the three. Under the lock the reads
// are a writer's few small ones, each after a write that made the windows
// stale: they go straight to the file, as do reads without a window.
uint16_t SquishEngine::read_data(int64_t offset, uint8_t* out, uint32_t count, uint32_t* got,
                                 Window* window) {
  *got = 0;
  if (count == 0) return 0;
  if (window == nullptr || count > kSquishWindowSize / 2 || locked_) {
    if (!read_retry_at(data_file_, offset, out, count, got)) return last_io_error;
    return 0;
  }
  uint16_t error = 0;
  const uint8_t* view = window_at(*window, offset, count, got, &error);
  if (view != nullptr && *got > 0) std::memcpy(out, view, *got);
  return error;
}

bool SquishEngine::window_holds(const Window& window, int64_t offset, uint32_t count) const {
  return window.epoch == window_epoch_ && offset >= window.start &&
         offset + count <= window.start + static_cast<int64_t>(window.count);
}

// The window's bytes from `offset` on, `count` of them or as many as the
// file holds (*got); the window is read again when it does not hold them.
// nullptr on a failed read.
const uint8_t* SquishEngine::window_at(Window& window, int64_t offset, uint32_t count,
                                       uint32_t* got, uint16_t* error) {
  *got = 0;
  *error = 0;
  if (!window_holds(window, offset, count)) {
    window.count = 0;
    if (window.bytes.size() < kSquishWindowSize) window.bytes.resize(kSquishWindowSize);
    uint32_t read = 0;
    if (!read_retry_at(data_file_, offset, window.bytes.data(), kSquishWindowSize, &read)) {
      *error = last_io_error;
      return nullptr;
    }
    window.start = offset;
    window.count = read;
    window.epoch = window_epoch_;
  }
  const int64_t held = window.start + static_cast<int64_t>(window.count) - offset;
  *got = static_cast<uint32_t>(std::clamp<int64_t>(held, 0, count));
  return window.bytes.data() + (offset - window.start);
}

// ---- The index ----

void SquishEngine::index_changed() { ++index_generation_; }

void SquishEngine::mark_index_dirty(uint32_t first, uint32_t end) {
  index_dirty_first_ = std::min(index_dirty_first_, first);
  index_dirty_end_ = std::max(index_dirty_end_, end);
}

void SquishEngine::forget_index_image() {
  index_image_records_ = 0;
  index_image_to_end_ = false;
  index_cache_valid_ = false;
}

namespace {
bool ascending(const SquishIndexRecord* records, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    if (records[i].umsgid <= records[i - 1].umsgid) return false;
  }
  return true;
}
}  // namespace

void SquishEngine::load_index() {
  // The message a change works on is found again by its unique number:
  // another program may have deleted messages before it.
  const bool anchored = position_valid();
  const uint32_t anchor = anchored ? record_at(position_).umsgid : 0;

  drop_window();
  index_changed();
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
  if (!locked_) {
    std::array<uint8_t, kSquishMaxBaseHeaderLength> header{};
    const uint32_t length = layout_.base_header_length;
    uint32_t got = 0;
    seen_header_valid_ = false;
    if (data_file_.is_open() && read_retry_at(data_file_, 0, header.data(), length, &got) &&
        got == length) {
      remember_seen_header(header.data());
      // A reader's idea of the base (its end, its highest number) is the
      // header that goes with this index.
      base_header_ = decode_base_header(header.data());
    }
  }
  int64_t records = 0;
  if (const uint16_t error = index_file_.size(&records); error != 0) last_error_ = error;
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
    last_error_ = kSquishNoIndexTable;
    base_header_.message_count = 0;
    return;
  }
  index_table_ok_ = true;
  uint32_t got = 0;
  while (got < records) {
    const uint32_t wanted = std::min<uint32_t>(kRun, static_cast<uint32_t>(records) - got);
    uint32_t run = 0;
    if (!read_retry_at(index_file_, got, bytes.data(), wanted, &run)) last_error_ = last_io_error;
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
  index_ascending_ = ascending(index_.data(), index_.size());
  // The index file is the list of messages; the count follows it, so that
  // no position names a record that is not there.
  base_header_.message_count = static_cast<uint32_t>(index_.size());

  if (anchored) {
    auto same = std::find_if(index_.begin(), index_.end(),
                             [anchor](const SquishIndexRecord& r) { return r.umsgid == anchor; });
    position_ = same == index_.end() ? 0 : static_cast<int32_t>(same - index_.begin()) + 1;
  }
}

// The part of the index that lock_for_read_message rereads, from the
// position of the message a change works on: one record, or
// with_following_records all from there to the end of the file. False,
// with the table as it was, when it cannot stand for the file (see there);
// true once index_ holds it.
bool SquishEngine::load_index_part(bool with_following_records) {
  // Positions in memory are the file's only when no leftover was dropped.
  if (!index_table_ok_ || !position_valid() || index_leftovers_ > 0) return false;
  const SquishIndexRecord& current = record_at(position_);
  if (current.frame_offset != frame_offset_ || current.umsgid != umsgid_) return false;
  int64_t records = 0;
  const uint32_t first = static_cast<uint32_t>(position_ - 1);
  if (index_file_.size(&records) != 0 || records <= first || records > UINT32_MAX) return false;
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
  if (!read_retry_at(index_file_, first, index_bytes_.data(), wanted, &got) || got < wanted) {
    return false;
  }
  const SquishIndexRecord found = decode_index_record(index_bytes_.data());
  if (found.frame_offset != frame_offset_ || found.umsgid != umsgid_) return false;
  if (with_following_records) {
    try {
      index_.resize(size_t{first} + wanted);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  decode_index_records(index_bytes_.data(), wanted, index_.data() + first);
  index_changed();
  // Leftovers of a killed writer among them: the caller mends them with
  // the whole index (which it reads again in place of this table).
  if (has_leftover_records(index_.data() + first, wanted)) return false;
  // The records before the part are not read again: whether the whole
  // still ascends is told by the part and where it joins them.
  index_ascending_ = index_ascending_ && ascending(index_.data() + first, wanted) &&
                     (first == 0 || index_[first - 1].umsgid < index_[first].umsgid) &&
                     (first + wanted >= index_.size() ||
                      index_[first + wanted - 1].umsgid < index_[first + wanted].umsgid);
  index_cache_valid_ = false;
  index_image_first_ = first;
  index_image_records_ = wanted;
  index_file_records_ = static_cast<uint32_t>(records);
  index_image_to_end_ = first + wanted == index_file_records_;
  index_dirty_first_ = UINT32_MAX;
  index_dirty_end_ = 0;
  // As load_index leaves it: the count follows the index file.
  base_header_.message_count = index_file_records_;
  return true;
}

// Only the records changed in memory since the index was read under this
// lock are written, and only within the part that was read: records
// outside it are the file's, as the last program to change them left them.
// A part that stops short of the end of the file leaves the count as it
// is. The records are written over the old ones first and the file is cut
// after them only then: cutting first would leave fewer records than
// messages to a writer that dies (or meets a full disk) in between.
void SquishEngine::save_index() {
  if (!index_table_ok_) {
    last_error_ = kSquishNoIndexTable;
    return;
  }
  const uint32_t image_first = index_image_first_;
  const uint32_t image_end = image_first + index_image_records_;
  const uint32_t size = static_cast<uint32_t>(index_.size());
  const uint32_t count = index_image_to_end_
                             ? std::min<uint32_t>(base_header_.message_count, size)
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
    if (!write_retry_at(index_file_, first, index_bytes_.data(), end - first)) {
      last_error_ = last_io_error;
      forget_index_image();
      return;
    }
  }
  if (index_image_to_end_ && count < index_file_records_) {
    if (index_file_.seek(count) != 0 || index_file_.truncate() != 0) {
      last_error_ = kSquishIndexSeekFailed;
      forget_index_image();
      return;
    }
  }
  if (index_image_to_end_) {
    index_file_records_ = count;
    index_image_records_ = count > image_first ? count - image_first : 0;
  }
}

// Without the lock, another program may change the index while it is read.
// Its writers change the base header too, so an index read between two
// equal looks at the header is whole; a pack copying its packed files over
// the base's own (its record present meanwhile) is the one change that
// could show a mixture before the header says so, and while it runs its
// staged files are the base. Tried a few times: on a base written all the
// time the last load stands, as any reader's would.
void SquishEngine::reload_index_unlocked() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    follow_pack_switch();
    load_index();
    if (on_staged_files_) return;
    if (!squish::pack_record_present(base_path_) && !index_outdated()) return;
  }
}

// One read of the base header, straight from the file (never a window,
// which may be older): every change of another program changes some field
// of it (a count, a unique number, a chain end, the end of the used file).
bool SquishEngine::index_outdated() {
  if (!seen_header_valid_) return true;
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  const uint32_t length = layout_.base_header_length;
  uint32_t got = 0;
  if (!read_retry_at(data_file_, 0, bytes.data(), length, &got) || got < length) return true;
  return !std::equal(bytes.begin(), bytes.begin() + length, seen_header_bytes_.begin());
}

void SquishEngine::remember_seen_header(const uint8_t* bytes) {
  std::copy_n(bytes, layout_.base_header_length, seen_header_bytes_.begin());
  seen_header_valid_ = true;
}

// The record of the message with this unique number (and, with_frame, the
// frame of the message a change works on): the one at position_ when that
// is it, else the first in the index; nullptr when there is none. After
// lock_for_read_message reread only part of the index it is always the one
// at position_, the first record of that part: the records before it may
// be out of date and must not be changed.
SquishIndexRecord* SquishEngine::find_index_record(uint32_t umsgid, bool with_frame) {
  auto is_it = [this, umsgid, with_frame](const SquishIndexRecord& r) {
    return r.umsgid == umsgid && (!with_frame || r.frame_offset == frame_offset_);
  };
  if (position_valid() && is_it(index_[position_ - 1])) return &index_[position_ - 1];
  if (index_ascending_) {
    auto it = std::lower_bound(index_.begin(), index_.end(), umsgid,
                               [](const SquishIndexRecord& r, uint32_t u) { return r.umsgid < u; });
    if (it != index_.end() && is_it(*it)) return &*it;
    if (!with_frame) return nullptr;
  }
  auto it = std::find_if(index_.begin(), index_.end(), is_it);
  return it == index_.end() ? nullptr : &*it;
}

// The last record once more past the end of the index file, when the file
// ends where the table does.
void SquishEngine::mark_records_moving() {
  if (!index_image_to_end_ || index_file_records_ != index_.size() || index_.empty()) return;
  std::array<uint8_t, kSquishIndexRecordSize> bytes{};
  encode_index_record(index_.back(), bytes.data());
  if (!write_retry_at(index_file_, index_file_records_, bytes.data(), 1)) {
    last_error_ = last_io_error;
    return;
  }
  ++index_file_records_;
}

void SquishEngine::remove_index_record(int32_t position) {
  index_.erase(index_.begin() + (position - 1));
  index_changed();
  mark_index_dirty(static_cast<uint32_t>(position - 1), static_cast<uint32_t>(index_.size()));
  base_header_.message_count = static_cast<uint32_t>(index_.size());
  if (base_header_.highest_message > 0) --base_header_.highest_message;
  if (position < position_) --position_;
}

// ---- Changing a stored message ----

// The message a change works on: the one a cursor read last when it is
// `key` (then its position, frame and header bytes as read), else only its
// number, and the change finds it in the index as the lock reads it.
void SquishEngine::aim_at(MessageKey key) {
  umsgid_ = static_cast<uint32_t>(key);
  if (read_mark_.whole && read_mark_.umsgid == umsgid_) {
    position_ = read_mark_.position;
    frame_offset_ = read_mark_.frame_offset;
    header_as_read_ = read_mark_.header;
    header_loaded_ = true;
  } else {
    position_ = 0;
    frame_offset_ = 0;
    header_loaded_ = false;
  }
}

// Under the lock: the index record of the message a change works on, as
// the files are now; nullptr when it is not there any more. Its unique
// number finds it (unique numbers are never given twice). When a cursor
// read it and a pack has moved its frame since, it is the same message
// only if its header is still the one read: then the change follows it
// there.
SquishIndexRecord* SquishEngine::record_as_read() {
  SquishIndexRecord* it = find_index_record(umsgid_, false);
  if (it == nullptr || !header_loaded_) {
    if (it != nullptr) frame_offset_ = it->frame_offset;
    return it;
  }
  if (it->frame_offset == frame_offset_) return it;
  return follow_moved_message(it->frame_offset) ? it : nullptr;
}

bool SquishEngine::follow_moved_message(uint32_t frame_offset) {
  if (!frame_in_bounds(frame_offset)) return false;
  std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
  if (!read_message_header(frame_offset, nullptr, &bytes) || bytes != header_as_read_) {
    return false;
  }
  frame_offset_ = frame_offset;
  return true;
}

Status SquishEngine::update(MessageKey key, const HeaderChange& change) {
  // Squish keeps no cost: refused before anything is looked at.
  if (change.cost) return Status(StatusCode::kInvalid, kSquishCannotChange, "cost");
  if (key <= 0 || key > UINT32_MAX) return failure(kSquishMessageGone);
  ReadOnlyFileAccess access(read_only_);
  aim_at(key);
  bool took = false;
  if (Status locked = take_change_lock(header_loaded_, false, &took); !locked.ok()) return locked;
  SquishIndexRecord* record = record_as_read();
  Status result;
  SquishMessageHeader header;
  if (record == nullptr || !frame_in_bounds(frame_offset_)) {
    result = failure(kSquishMessageGone);
  } else if (!read_message_header(frame_offset_, &header, nullptr)) {
    result = failure(last_error_);
  } else {
    // The change goes onto the header as the file holds it now: another
    // program's change of other fields since it was read stays.
    header.attributes = squish_attribute_bits(header.attributes, change.set, change.clear);
    if (change.from) text_to_fixed(*change.from, kSquishNameField, header.from_name.data());
    if (change.to) text_to_fixed(*change.to, kSquishNameField, header.to_name.data());
    if (change.subject) text_to_fixed(*change.subject, kSquishSubjectField, header.subject.data());
    if (change.orig) header.orig_address = *change.orig;
    if (change.dest) header.dest_address = *change.dest;
    if (change.written) set_squish_written(*change.written, &header);
    if (change.reply_to) header.reply_to = static_cast<uint32_t>(*change.reply_to);
    if (change.next_reply) header.replies[0] = static_cast<uint32_t>(*change.next_reply);
    if (!write_message_header(header, frame_offset_)) {
      result = failure(last_error_);
    } else {
      record->to_hash = (header.attributes & kSquishReceived) != 0
                            ? 0
                            : name_hash(fixed_to_text(header.to_name.data(), kSquishNameField));
      const uint32_t at = static_cast<uint32_t>(record - index_.data());
      mark_index_dirty(at, at + 1);
      // The next change of this message finds it as this one left it.
      if (read_mark_.umsgid == umsgid_) {
        encode_message_header(header, read_mark_.header.data());
        read_mark_.frame_offset = frame_offset_;
        read_mark_.position = static_cast<int32_t>(at) + 1;
      }
    }
  }
  if (took && !unlock_base() && result.ok()) result = failure(last_error_);
  position_ = 0;
  return result;
}

Status SquishEngine::remove(MessageKey key) {
  if (key <= 0 || key > UINT32_MAX) return failure(kSquishMessageGone);
  ReadOnlyFileAccess access(read_only_);
  aim_at(key);
  bool took = false;
  if (Status locked = take_change_lock(header_loaded_, true, &took); !locked.ok()) return locked;
  Status result;
  if (record_as_read() == nullptr) {
    result = failure(kSquishMessageGone);
  } else {
    last_error_ = 0;
    delete_by_umsgid(umsgid_);
    if (find_index_record(umsgid_, false) != nullptr) {
      result = failure(last_error_ != 0 ? last_error_ : kSquishMessageGone);
    }
  }
  if (took && !unlock_base() && result.ok()) result = failure(last_error_);
  position_ = 0;
  return result;
}

void SquishEngine::delete_by_umsgid(uint32_t umsgid) {
  // The records after the one removed are written back from memory: they
  // must be the file's as it is now (see index_cache_current).
  if (index_from_cache_) load_index();
  SquishBaseHeader& base = base_header_;
  SquishIndexRecord* it = find_index_record(umsgid, false);
  SquishFrameHeader frame;
  if (!index_table_ok_) {
    last_error_ = kSquishNoIndexTable;
    return;
  }
  if (it == nullptr) return;
  if (!frame_in_bounds(it->frame_offset)) {
    last_error_ = kSquishBadFrameOffset;
    return;
  }
  if (!read_frame_header(frame, it->frame_offset)) return;
  const uint32_t offset = it->frame_offset;
  const int32_t position = static_cast<int32_t>(it - index_.data()) + 1;
  // The index goes first: a writer killed after this leaves fewer records
  // than the base header counts, which the next writer's lock notices and
  // mends by finishing the delete (repair_unfinished_change). Frames
  // changed first would leave a chain that no cheap check could tell from
  // a whole one. Moving the records after it up by one place takes a
  // write that a kill can cut short (at any page), leaving as many records
  // as before, some twice: the last record is first written once more at
  // the end, so that from then on until the file is cut the index holds
  // more records than the base header counts, and every writer's lock sees
  // it. Readers skip the records left twice.
  last_error_ = 0;
  if (static_cast<size_t>(position) < index_.size()) mark_records_moving();
  remove_index_record(position);
  if (last_error_ == 0) save_index();
  if (last_error_ != 0) {
    // The index could not be written (a full disk): the message stays,
    // with the records the file still holds.
    const uint16_t error = last_error_;
    load_index();
    last_error_ = error;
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

// ---- Counts ----

int64_t SquishEngine::count() {
  ReadOnlyFileAccess access(read_only_);
  // The file's own count, independent of the open files and of the lock.
  std::array<uint8_t, kSquishDefaultBaseHeaderLength> bytes{};
  if (read_file_block(squish::current_file_names(base_path_).data, bytes.data(), bytes.size()) !=
      0) {
    return 0;
  }
  return decode_fixed32(bytes.data() + squish_base_header::kMessageCount);
}

MessageKey SquishEngine::highest() {
  return base_header_.next_umsgid == 0 ? 0 : MessageKey{base_header_.next_umsgid} - 1;
}

std::unique_ptr<Cursor> SquishEngine::cursor() { return std::make_unique<SquishCursor>(*this); }

}  // namespace morvalen
