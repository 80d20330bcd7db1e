// SPDX-License-Identifier: MIT
// EzycomEngine: the path rule, opening and creating an area, the records
// as headers, and the cursor's walk and text reads.
#include "msgbase/ezycom/ezycom_engine.h"

#include <algorithm>
#include <cstring>

#include "msgbase/core/date_time.h"
#include "msgbase/core/message_text.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "platform/platform.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
constexpr uint8_t kSharedRead = platform::kAccessRead | platform::kShareDenyNone;
// One read of the text file serves the texts that follow each other in it;
// a longer text is read on its own.
constexpr size_t kTextWindow = 64 * 1024;
// The records open looks at to tell an Ezycom header file from other bytes.
constexpr int64_t kRecordsJudged = 8;

FormatRules ezycom_rules() {
  FormatRules rules;
  rules.text_end = DisplayLineReader::End::kAfterEmptyRead;
  rules.has_cost = true;
  rules.has_echoed_state = true;
  rules.time_text = FormatRules::TimeText::kHourMinute;
  rules.seconds_step = 2;  // a DOS packed date-time keeps seconds in two-second steps
  // Deleting keeps a message's recipient, so the search finds deleted
  // mail too, and a match is current with its header loaded.
  rules.search_passes_deleted = false;
  rules.search_loads_header = true;
  rules.remove_marks_deleted = true;
  return rules;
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

// The date the DOS packed date and time can hold: 1980 to 2107, seconds
// in two-second steps. A year outside is no date (0).
uint32_t packed_written(const DateTime& written) {
  const uint32_t packed = pack_date_time(written);
  if (written.year < 1980 || written.year > 2107) return packed & 0xFFFF;
  return packed;
}

// What no Ezycom writer stores: a name or subject longer than its field, a
// text that starts outside the text file or has a negative length. (One
// that runs past the end of the file is a text cut short: damage, which
// check reports, not other bytes.)
bool impossible_record(const uint8_t* record, size_t bytes, int64_t text_bytes) {
  const struct {
    size_t offset, field;
  } texts[] = {{kWhoToOffset, kNameFieldSize}, {kWhoFromOffset, kNameFieldSize},
               {kSubjectOffset, kSubjectFieldSize}};
  for (const auto& t : texts) {
    if (t.offset < bytes && record[t.offset] > t.field - 1) return true;
  }
  if (bytes >= kTextLengthOffset + 4) {
    EzycomHeader header;
    std::memcpy(header.image().data(), record, std::min<size_t>(bytes, kHeaderSize));
    const int64_t start = header.text_start(), length = header.text_length();
    if (start < 0 || length < 0 || start > text_bytes) return true;
  }
  return false;
}

}  // namespace

namespace ezycom {

uint8_t export_bit(AreaKind kind) {
  if (kind == AreaKind::kEcho) return kMsgEchoExport;
  if (kind == AreaKind::kNet) return kMsgNetExport;
  return 0;
}

void read_fields(const EzycomHeader& record, int64_t number, AreaKind kind, Header* header) {
  header->key = header->shown = number;
  header->from = record.who_from();
  header->to = record.who_to();
  header->subject = record.subject();
  header->orig = record.orig_address();
  header->dest = record.dest_address();
  header->written = unpack_date_time(record.post_date_time());
  header->arrived.reset();
  header->reply_to = record.prev_reply();
  header->next_reply = record.next_reply();
  header->cost = record.cost();
  Attributes attributes;
  for (const AttributeBit& bit : kAttributeBits) {
    if ((record.image()[bit.offset] & bit.mask) != 0) attributes.set(bit.attribute);
  }
  const uint8_t exported = export_bit(kind);
  if (exported != 0 && record.msg_flag(exported)) attributes.set(Attribute::echoed);
  header->attributes = attributes;
  header->deleted = record.msg_flag(kMsgDeleted);
}

void write_fields(const Header& header, AreaKind kind, EzycomHeader* record) {
  record->set_who_from(header.from);
  record->set_who_to(header.to);
  record->set_subject(header.subject);
  record->set_orig_address(header.orig);
  record->set_dest_address(header.dest);
  record->set_post_date_time(packed_written(header.written));
  record->set_second_date_time(record->post_date_time());
  record->set_prev_reply(static_cast<uint16_t>(header.reply_to));
  record->set_next_reply(static_cast<uint16_t>(header.next_reply));
  record->set_cost(header.cost);
  for (const AttributeBit& bit : kAttributeBits) {
    uint8_t& byte = record->image()[bit.offset];
    byte = header.attributes.has(bit.attribute) ? byte | bit.mask : byte & ~bit.mask;
  }
  if (const uint8_t exported = export_bit(kind); exported != 0) {
    record->set_msg_flag(exported, header.attributes.has(Attribute::echoed));
  }
}

const char* refused_field(const HeaderChange& change, AreaKind kind) {
  auto link_fits = [](const std::optional<MessageKey>& link) {
    return !link || (*link >= 0 && *link <= 0xFFFF);
  };
  if (!link_fits(change.reply_to)) return "reply_to";
  if (!link_fits(change.next_reply)) return "next_reply";
  if (export_bit(kind) == 0 && change.set.has(Attribute::echoed)) return "echoed";
  return nullptr;
}

void apply_change(const HeaderChange& change, AreaKind kind, EzycomHeader* record) {
  for (const AttributeBit& bit : kAttributeBits) {
    if (change.set.has(bit.attribute)) record->image()[bit.offset] |= bit.mask;
    if (change.clear.has(bit.attribute)) record->image()[bit.offset] &= ~bit.mask;
  }
  if (const uint8_t exported = export_bit(kind); exported != 0) {
    if (change.set.has(Attribute::echoed)) record->set_msg_flag(exported, true);
    if (change.clear.has(Attribute::echoed)) record->set_msg_flag(exported, false);
  }
  if (change.from) record->set_who_from(*change.from);
  if (change.to) record->set_who_to(*change.to);
  if (change.subject) record->set_subject(*change.subject);
  if (change.orig) record->set_orig_address(*change.orig);
  if (change.dest) record->set_dest_address(*change.dest);
  if (change.written) {
    record->set_post_date_time(packed_written(*change.written));
    record->set_second_date_time(record->post_date_time());
  }
  if (change.reply_to) record->set_prev_reply(static_cast<uint16_t>(*change.reply_to));
  if (change.next_reply) record->set_next_reply(static_cast<uint16_t>(*change.next_reply));
  if (change.cost) record->set_cost(*change.cost);
}

}  // namespace ezycom

// ---- The engine: paths, open, close, create ----

EzycomEngine::EzycomEngine() : rules_(ezycom_rules()) {}

EzycomEngine::~EzycomEngine() { close(); }

const FormatRules& EzycomEngine::rules() const { return rules_; }

void EzycomEngine::set_path(const std::string& path) {
  path_ = path;
  location_ = locate_area(path);
  base_dir_ = location_.base_dir;
  area_ = location_.valid() ? static_cast<uint16_t>(location_.area) : 0;
}

std::string EzycomEngine::area_dir() const { return area_files_of(location_).group_dir; }

// Asked each time: for area 1000 the answer depends on which names exist
// (ezycom_names.h).
std::string EzycomEngine::header_path() const {
  return area_files(base_dir_, area_, *location_.layout).header;
}
std::string EzycomEngine::text_path() const {
  return area_files(base_dir_, area_, *location_.layout).text;
}

Status EzycomEngine::bad_area() const { return Status(StatusCode::kInvalid, kErrorBadArea, path_); }

Status EzycomEngine::refuse_change() const {
  if (area_ == 0) return bad_area();
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, header_found_);
  if (!header_file_.is_open()) return Status(StatusCode::kInvalid, kErrorNotOpen, path_);
  return Status();
}

Status EzycomEngine::create(uint32_t, uint32_t) {
  if (area_ == 0) return bad_area();
  BlockFile header, text;
  assign_file(header, header_path());
  assign_file(text, text_path());
  uint16_t error = header.create(kHeaderSize);
  Status status = Status::from_platform(error, header.name());
  if (error == 0) {
    error = text.create(1);
    status = Status::from_platform(error, text.name());
  }
  header.close();
  text.close();
  // The summary files are created when they are missing; failures here
  // are not the area's.
  create_if_missing(base_dir_ + kFastFileName);
  create_zeroed_if_missing(base_dir_ + kExportFileName, location_.layout->export_file_size);
  create_zeroed_if_missing(base_dir_ + kCountFileName, location_.layout->count_file_size);
  return status;
}

bool EzycomEngine::exists() { return base_present(path_); }

Status EzycomEngine::open(OpenMode mode) {
  close();
  mode_ = mode;
  if (area_ == 0) return bad_area();
  const bool missing = !file_exists(header_path());
  // Found under the other layout's names only: the layout was told wrong
  // (or other programs wrote the area so). A new empty area beside it would
  // hide its messages.
  if (missing) {
    if (std::string other = other_layout_header(base_dir_, area_, *location_.layout); !other.empty()) {
      return Status(StatusCode::kNotFound, kErrorOtherLayout, other);
    }
  }
  // A missing area is created empty. Not when its text file is there: the
  // creation empties both files, and a header file gone missing (renamed
  // by a packer, say) would then cost every text of the area.
  if (!read_only() && missing && !file_exists(text_path())) create(0, 0);
  Status status = open_files();
  if (status.ok()) status = check_header_file();
  if (!status.ok()) close();
  return status;
}

Status EzycomEngine::open_files() {
  ReadOnlyFileAccess access(read_only());
  assign_file(header_file_, header_path());
  assign_file(text_file_, text_path());
  open_mode = read_only() ? kSharedRead : kSharedReadWrite;
  uint16_t error = header_file_.open(kHeaderSize);
  if (error != 0) return Status::from_platform(error, header_file_.name());
  header_found_ = platform::resolve_path(header_path());
  open_mode = kSharedRead;
  error = text_file_.open(1);
  if (error != 0) return Status::from_platform(error, text_file_.name());
  platform::PathInfo info;
  links_at_open_ = platform::file_info_of(header_file_.handle(), &info) == 0 ? info.link_count : 0;
  replaced_noticed_ = false;
  return Status();
}

// Random bytes, or a file of another format, give records whose lengths
// exceed their fields and whose texts lie outside the text file. A base
// whose first records all say so is not opened: it would show random
// names. One with a good record among them is, and check tells the damage.
// A stray partial record after whole ones is not a message (a writer cut
// short); alone, its bytes are judged as far as they go.
Status EzycomEngine::check_header_file() {
  int64_t text_bytes = 0, header_bytes = 0;
  platform::PathInfo info;
  if (platform::file_info_of(text_file_.handle(), &info) == 0) text_bytes = info.size;
  if (platform::file_info_of(header_file_.handle(), &info) == 0) header_bytes = info.size;
  const int64_t records = header_bytes / kHeaderSize;
  const size_t judged = static_cast<size_t>(
      records > 0 ? std::min(records, kRecordsJudged) * kHeaderSize : header_bytes);
  if (judged == 0) return Status();
  std::vector<uint8_t> bytes(judged);
  uint32_t read = 0;
  BlockFile& file = header_file_;
  if (platform::read_file_at(file.handle(), 0, bytes.data(), static_cast<uint32_t>(judged), &read) != 0 ||
      read != judged) {
    return Status();  // judged by the reads that follow
  }
  if (records == 0) {
    if (!impossible_record(bytes.data(), judged, text_bytes)) return Status();
  } else {
    for (size_t at = 0; at < judged; at += kHeaderSize) {
      if (!impossible_record(&bytes[at], kHeaderSize, text_bytes)) return Status();
    }
  }
  return Status(StatusCode::kDamaged, kErrorNotEzycom, header_found_);
}

Status EzycomEngine::close() {
  header_file_.close();
  text_file_.close();
  writer_lock_.close();
  lock_depth_ = 0;
  for (EzycomCursor* cursor : cursors_) cursor->forget_texts();
  return Status();
}

int64_t EzycomEngine::record_count() const {
  int64_t records = 0;
  if (!header_file_.is_open() || header_file_.size(&records) != 0) return 0;
  return records;
}

int64_t EzycomEngine::count() { return record_count(); }

MessageKey EzycomEngine::highest() {
  if (area_ == 0) return 0;
  const int32_t size = file_size(header_path());
  return size < 0 ? 0 : size / kHeaderSize;
}

Status EzycomEngine::read_record(int64_t number, EzycomHeader::Image* image, bool* found) {
  *found = false;
  // No header file holds more records than a signed 32-bit number counts
  // (nor could a record further on be positioned to).
  if (number <= 0 || number > INT32_MAX || !header_file_.is_open()) return Status();
  uint32_t read = 0;
  const uint16_t error = header_file_.read_at(number - 1, image->data(), 1, &read);
  if (error != 0) return Status::from_platform(error, header_file_.name());
  *found = read == 1;
  return Status();
}

std::unique_ptr<Cursor> EzycomEngine::cursor() { return std::make_unique<EzycomCursor>(*this); }

void EzycomEngine::forget_cursor(EzycomCursor* cursor) {
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), cursor), cursors_.end());
}

// ---- The cursor ----

EzycomCursor::EzycomCursor(EzycomEngine& engine) : engine_(engine) {
  engine_.cursors_.push_back(this);
}

EzycomCursor::~EzycomCursor() { engine_.forget_cursor(this); }

void EzycomCursor::land(int64_t number) {
  header_made_ = false;
  status_ = Status();
  bool found = false;
  if (number > 0) status_ = engine_.read_record(number, &record_.image(), &found);
  state_ = found ? State::kOn : State::kNone;
  if (found) number_ = number;
}

// A seek starts a walk in the file that is the area's now; a move goes on
// in the file the walk began in until a text read met the replaced one.
bool EzycomCursor::follow_first(bool look) {
  if (!engine_.header_file_.is_open()) return true;
  if (!engine_.replaced_noticed_ && !(look && engine_.header_file_replaced_quickly())) return true;
  if (Status followed = engine_.follow(nullptr); !followed.ok()) {
    // The area could not be opened again: the walk stops and says why.
    state_ = State::kNone;
    header_made_ = false;
    status_ = followed;
    return false;
  }
  return true;
}

void EzycomCursor::seek(MessageKey key) {
  if (follow_first(true)) land(std::max<MessageKey>(key, 1));
}

void EzycomCursor::seek_back(MessageKey key) {
  if (follow_first(true)) land(std::min<MessageKey>(key, engine_.record_count()));
}

void EzycomCursor::next() {
  if (!follow_first(false) || state_ == State::kNone) return;
  land(number_ + 1);
}

void EzycomCursor::prev() {
  if (!follow_first(false) || state_ == State::kNone) return;
  // A message a pack dropped leaves the cursor after the one before it.
  land(state_ == State::kGone ? number_ : number_ - 1);
}

const Header& EzycomCursor::header() {
  if (!header_made_) {
    read_fields(record_, number_, engine_.kind_, &header_);
    header_made_ = true;
  }
  return header_;
}

void EzycomCursor::moved(int64_t number, bool survived) {
  forget_texts();
  header_made_ = false;
  if (state_ == State::kNone) return;
  number_ = number;
  if (survived) {
    land(number);
  } else {
    state_ = State::kGone;
    status_ = Status(StatusCode::kNotFound, kErrorMessageGone, engine_.header_found_);
  }
}

void EzycomCursor::record_written(int64_t number, const EzycomHeader::Image& image) {
  if (state_ != State::kOn || number != number_) return;
  record_.image() = image;
  header_made_ = false;
}

void EzycomCursor::forget_texts() {
  window_bytes_ = 0;
  window_start_ = 0;
  long_text_.clear();
}

Status EzycomCursor::text_bytes(int64_t start, int64_t length, std::string_view* bytes, bool* cut) {
  *cut = false;
  // Only the texts of records counted before the window was read. Bytes
  // past the end of the area's texts can be cut and written anew while the
  // header file stays (a pack that only cuts a dead end, or cuts after it
  // pointed its headers at the start; a writer taking back a failed
  // append): a window read before the cut holds the old bytes where the
  // text of a message appended after it now lies. Every writer stores a
  // text before the record that points at it, so the text of a counted
  // record was whole in the file when the window was read, and stays until
  // a pack replaces the header file, which forgets the window.
  const auto in_window = [&] {
    return number_ <= window_records_ && start >= window_start_ &&
           start + length <= window_start_ + static_cast<int64_t>(window_bytes_);
  };
  BlockFile& texts = engine_.text_file_;
  if (!in_window()) {
    const bool windowed = length <= static_cast<int64_t>(kTextWindow / 2);
    char* into = nullptr;
    size_t want = 0;
    if (windowed) {
      window_.resize(kTextWindow);
      into = window_.data();
      want = kTextWindow;
    } else {
      long_text_.resize(static_cast<size_t>(length));
      into = long_text_.data();
      want = static_cast<size_t>(length);
    }
    if (windowed) window_records_ = engine_.record_count();
    uint32_t read = 0;
    const uint16_t error = texts.read_at(start, into, static_cast<uint32_t>(want), &read);
    if (windowed) window_bytes_ = 0;
    if (error != 0) return Status::from_platform(error, texts.name());
    // A pack moves the texts to where only the new header file points,
    // after it renamed that file over the old one: bytes read while the
    // old one still had its name are the texts its headers point at.
    if (engine_.header_file_replaced_quickly()) {
      engine_.replaced_noticed_ = true;
      forget_texts();
      return Status(StatusCode::kBusy, kErrorAreaPacked, engine_.header_found_);
    }
    if (windowed) {
      window_start_ = start;
      window_bytes_ = read;
    } else {
      long_text_.resize(read);
      *cut = read < want;
      *bytes = long_text_;
      return Status();
    }
  }
  const int64_t available = window_start_ + static_cast<int64_t>(window_bytes_) - start;
  const size_t taken = static_cast<size_t>(std::clamp<int64_t>(available, 0, length));
  *cut = static_cast<int64_t>(taken) < length;
  *bytes = std::string_view(window_.data() + (start - window_start_), taken);
  return Status();
}

// The text is text_length bytes at text_start, up to its first NUL. One
// the file cuts short is read as far as the file goes, and says so; one
// whose offset lies outside the text file reads as none.
Status EzycomCursor::read_text(StoredText* text) {
  *text = StoredText();
  if (state_ != State::kOn) return Status(StatusCode::kNotFound, platform::kFileNotFound);
  const int64_t start = record_.text_start();
  const int64_t length = record_.text_length();
  const int64_t wanted = std::clamp<int64_t>(length, 0, static_cast<int64_t>(kMaxTextBytes));
  auto outside = [this] {
    // A pack cuts the text file after moving the texts down: an offset of
    // the replaced header file may lie past the new end.
    if (engine_.header_file_replaced_quickly()) {
      engine_.replaced_noticed_ = true;
      return Status(StatusCode::kBusy, kErrorAreaPacked, engine_.header_found_);
    }
    return Status(StatusCode::kDamaged, kErrorTextOffset, engine_.text_file_.name());
  };
  text->incomplete = true;
  if (start < 0) return outside();
  std::string_view bytes;
  bool cut = false;
  if (Status status = text_bytes(start, wanted, &bytes, &cut); !status.ok()) return status;
  platform::PathInfo info;
  if (bytes.empty() && platform::file_info_of(engine_.text_file_.handle(), &info) == 0 &&
      start > info.size) {
    return outside();
  }
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  text->bytes = bytes;
  text->incomplete = cut || length != wanted;
  return Status();
}

}  // namespace morvalen
