// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_engine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/net_address.h"
#include "msgbase/core/text.h"
#include "msgbase/jam/jam_files.h"
#include "platform/platform.h"

namespace morvalen {

using namespace jam;

namespace {

// The index window is loaded this many records before the wanted one, so
// that a step back finds its record too.
constexpr int64_t kIndexLead = 30;
constexpr size_t kMaxAddressText = 128;
// A window load, and finding a moved message, are tried this often while
// the base keeps changing under them; after that, what was read is taken.
constexpr int kTries = 4;

const FormatRules kJamRules = [] {
  FormatRules rules;
  // As in every format, the read that finds nothing left ends the text.
  rules.text_end = DisplayLineReader::End::kAfterEmptyRead;
  rules.line_at_end_marks_wrapped = true;
  rules.header_read_starts_text = false;
  rules.has_cost = true;
  // JAM keeps no export state: every message counts as echoed.
  rules.has_echoed_state = false;
  rules.echoed_without_state = true;
  rules.time_text = FormatRules::TimeText::kSpacedHourMinute;
  rules.new_message_dated_now = true;
  // The search stops with the header it matched loaded (get_to gives the
  // recipient it matched before read_header is called).
  rules.search_loads_header = true;
  return rules;
}();

// The attributes JAM keeps, and their bits.
struct AttributeBit {
  Attribute attribute;
  uint32_t bit;
};
constexpr AttributeBit kAttributeBits[] = {
    {Attribute::local, kAttrLocal},
    {Attribute::private_, kAttrPrivate},
    {Attribute::received, kAttrReceived},
    {Attribute::sent, kAttrSent},
    {Attribute::kill_sent, kAttrKillSent},
    {Attribute::crash, kAttrCrash},
    {Attribute::file_request, kAttrFileRequest},
    {Attribute::file_attach, kAttrFileAttach},
    {Attribute::receipt_request, kAttrReceiptRequest},
    {Attribute::audit_request, kAttrAuditRequest},
};

Attributes attributes_of_bits(uint32_t bits) {
  Attributes attributes;
  for (const AttributeBit& a : kAttributeBits) {
    if ((bits & a.bit) != 0) attributes.set(a.attribute);
  }
  // JAM has no export state to keep: every message is as if exported.
  attributes.set(Attribute::echoed);
  return attributes;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

// The decoded fields of a held header, as a cursor gives them and an
// update compares them. The subject of a file attach or request is the
// file's subfield where there is one (a later subfield of the same value
// wins, as JAM readers take it).
struct SubfieldDecoder {
  Header* header;
  uint32_t attribute;
  std::string_view orig_text;
  std::string_view dest_text;
  bool orig_seen = false;
  bool dest_seen = false;

  void operator()(uint16_t kind, std::string_view data) {
    switch (kind) {
      case kSubOrigAddress:
        orig_text = data.substr(0, kMaxAddressText);
        orig_seen = true;
        break;
      case kSubDestAddress:
        dest_text = data.substr(0, kMaxAddressText);
        dest_seen = true;
        break;
      case kSubSenderName:
        header->from.assign(data.substr(0, kMaxName));
        break;
      case kSubReceiverName:
        header->to.assign(data.substr(0, kMaxName));
        break;
      case kSubSubject:
        header->subject.assign(data.substr(0, kMaxSubject));
        break;
      case kSubAttachedFile:
        if ((attribute & kAttrFileAttach) != 0) header->subject.assign(data.substr(0, kMaxSubject));
        break;
      case kSubRequestedFile:
        if ((attribute & kAttrFileRequest) != 0) header->subject.assign(data.substr(0, kMaxSubject));
        break;
      default:
        break;
    }
  }
};

}  // namespace

uint32_t jam::bits_of_attributes(Attributes attributes, uint32_t carried) {
  for (const AttributeBit& a : kAttributeBits) {
    carried = attributes.has(a.attribute) ? carried | a.bit : carried & ~a.bit;
  }
  return carried;
}

DateTime DayCache::date_time(uint32_t seconds) {
  // The mail of one base comes in order: most headers are dated the same
  // day as the one before.
  const uint32_t day_number = seconds / 86400;
  if (day_number != day_) {
    day_ = day_number;
    date_ = unix_to_datetime(day_number * 86400);
  }
  DateTime when = date_;
  const uint32_t rest = seconds % 86400;
  when.hour = static_cast<uint16_t>(rest / 3600);
  when.minute = static_cast<uint16_t>(rest % 3600 / 60);
  when.second = static_cast<uint16_t>(rest % 60);
  return when;
}

namespace {

NetAddress parsed_address(std::string_view text) {
  NetAddress address;
  if (!parse_address(text, NetAddress{}, &address)) address = {};
  return address;
}

// The fixed fields of a held header into `header` (its key aside).
void decode_fixed(const HeldHeader& held, Header* header, DayCache* days) {
  const uint32_t attribute = held.field(message_header::kAttribute);
  header->written = days->date_time(held.field(message_header::kDateWritten));
  header->arrived.reset();
  header->reply_to = held.field(message_header::kReplyTo);
  header->next_reply = held.field(message_header::kReplyFirst);
  header->cost = static_cast<uint16_t>(held.field(message_header::kCost) & 0xFFFF);
  header->attributes = attributes_of_bits(attribute);
  header->deleted = (attribute & kAttrDeleted) != 0;
}

}  // namespace

// ---- Held headers ----

namespace jam {

uint32_t HeldHeader::field(size_t at) const { return decode_fixed32(&bytes[at]); }

HeaderIdentity identity_of(const uint8_t* fixed) {
  return {decode_fixed32(fixed + message_header::kMsgNum), decode_fixed32(fixed + message_header::kTxtLen),
          decode_fixed32(fixed + message_header::kSubfieldLen),
          decode_fixed32(fixed + message_header::kDateWritten)};
}

}  // namespace jam

// ---- The engine ----

JamEngine::JamEngine()
    : index_window_(kIndexWindowRecords * index_record::kSize), header_window_(kHeaderWindowBytes) {}

JamEngine::~JamEngine() { (void)close(); }

const FormatRules& JamEngine::rules() const { return kJamRules; }

void JamEngine::set_path(const std::string& path) { base_path_ = base_path_of(path); }

bool JamEngine::exists() { return base_present(base_path_); }

Status JamEngine::failure(uint16_t number) const {
  return Status::from_platform(number, file_name(kHeaderExtension));
}

Status JamEngine::damaged(uint16_t number) const {
  return Status(StatusCode::kDamaged, number, file_name(kHeaderExtension));
}

std::unique_ptr<Cursor> JamEngine::cursor() {
  return std::make_unique<JamCursor>(*this, JamCursor::Filter{});
}

Status JamEngine::open(OpenMode mode) {
  (void)close();
  mode_ = mode;
  assign_file(header_file_, file_name(kHeaderExtension));
  assign_file(text_file_, file_name(kTextExtension));
  assign_file(index_file_, file_name(kIndexExtension));
  // A read-only engine opens every file for reading only, so that a base
  // the caller may only read can be read, and nothing below can write.
  ReadOnlyFileAccess read_only_access(read_only());
  open_mode = read_only() ? static_cast<uint8_t>(platform::kAccessRead | platform::kShareDenyNone)
                          : kSharedReadWrite;
  Status status;
  if (uint16_t error = header_file_.open(1); error != 0) {
    status = failure(error);
  } else {
    uint32_t read = 0;
    if (uint16_t read_error = header_file_.read_at(0, base_header_.data(), base_header::kSize, &read);
        read_error != 0) {
      status = failure(read_error);
    } else if (read < base_header::kSize) {
      status = damaged(kJamShortRead);
    } else if (!std::equal(std::begin(kSignature), std::end(kSignature), base_header_.begin())) {
      // Whatever these bytes are, they are no JAM base: read as one, they
      // would give random numbers and names.
      status = damaged(kJamNotJam);
    }
  }
  if (status.ok()) {
    if (uint16_t error = text_file_.open(1); error != 0) status = Status::from_platform(error, text_file_.name());
  }
  if (status.ok()) {
    if (uint16_t error = index_file_.open(index_record::kSize); error != 0) {
      status = Status::from_platform(error, index_file_.name());
    }
  }
  drop_windows();
  window_epoch_ = base_field(base_header::kModCounter);
  lock_count_ = 0;
  base_header_stored_ = true;
  known_tail_end_ = -1;
  recent_ = {};
  if (!status.ok()) {
    // The engine stays usable for another attempt and holds no file.
    for (BlockFile* file : {&header_file_, &text_file_, &index_file_}) {
      if (file->is_open()) file->close();
    }
  }
  return status;
}

Status JamEngine::close() {
  Status status;
  if (lock_count_ > 0) {
    lock_count_ = 1;
    status = unlock();
  }
  for (BlockFile* file : {&header_file_, &text_file_, &index_file_}) {
    if (!file->is_open()) continue;
    if (uint16_t error = file->close(); error != 0 && status.ok()) {
      status = Status::from_platform(error, file->name());
    }
  }
  return status;
}

// ---- The base header and the lock ----

uint32_t JamEngine::base_field(size_t offset) const { return decode_fixed32(&base_header_[offset]); }

void JamEngine::set_base_field(size_t offset, uint32_t value) {
  encode_fixed32(&base_header_[offset], value);
  base_header_stored_ = false;
}

bool JamEngine::read_mod_counter(uint32_t* value) {
  // Under the lock no other writer changes the base (JAM's writers and
  // packers all take it), and ours keep the image current.
  if (lock_count_ > 0) {
    *value = base_field(base_header::kModCounter);
    return true;
  }
  uint8_t bytes[4];
  uint32_t read = 0;
  if (header_file_.read_at(base_header::kModCounter, bytes, 4, &read) != 0 || read != 4) return false;
  *value = decode_fixed32(bytes);
  return true;
}

bool JamEngine::refresh_base_header() {
  std::array<uint8_t, base_header::kSize> fresh;
  uint32_t read = 0;
  if (header_file_.read_at(0, fresh.data(), base_header::kSize, &read) != 0 || read != base_header::kSize) {
    return false;
  }
  base_header_ = fresh;
  return true;
}

Status JamEngine::lock() {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, file_name(kHeaderExtension));
  if (lock_count_ > 0) {
    ++lock_count_;
    return Status();
  }
  if (!header_file_.is_open()) return Status(StatusCode::kInvalid, kErrorNotOpen, file_name(kHeaderExtension));
  if (lock_region_retry(header_file_, 0, 1) != 0) {
    return Status(StatusCode::kBusy, kJamLockFailed, file_name(kHeaderExtension));
  }
  // Another writer may have changed the counters since we last looked.
  if (!refresh_base_header()) {
    const Status status = failure(platform::kGeneralFailure);
    unlock_region(header_file_, 0, 1);
    return status;
  }
  // Every change raises mod_counter: when it moved, another program has
  // written since the windows were read, and what they hold may be stale.
  adopt_epoch(base_field(base_header::kModCounter), 0);
  base_header_stored_ = true;
  lock_count_ = 1;
  ++lock_serial_;
  return Status();
}

Status JamEngine::unlock() {
  if (lock_count_ == 0) return Status(StatusCode::kInvalid, kJamLockFailed, file_name(kHeaderExtension));
  if (lock_count_ > 1) {
    --lock_count_;
    return Status();
  }
  // The header goes back before the region is released, so that the next
  // writer rereads what this one counted.
  const uint16_t error = base_header_stored_ ? 0 : store_base_header();
  const uint16_t unlock_error = unlock_region(header_file_, 0, 1);
  lock_count_ = 0;
  found_.key = 0;
  if (error != 0) return failure(error);
  if (unlock_error != 0) return failure(unlock_error);
  return Status();
}

uint16_t JamEngine::store_base_header() {
  const uint16_t error = header_file_.write_at(0, base_header_.data(), base_header::kSize);
  base_header_stored_ = error == 0;
  // The windows were current under the counter this replaces (the lock
  // made sure) and follow our own writes: they stay current under ours.
  window_epoch_ = base_field(base_header::kModCounter);
  return error;
}

int64_t JamEngine::count() {
  // Other writers change the count; the header is read again unless this
  // engine holds the lock (then its own image is the newest).
  if (lock_count_ == 0 && header_file_.is_open()) {
    const uint32_t epoch = window_epoch_;
    if (refresh_base_header() && base_field(base_header::kModCounter) != epoch) {
      adopt_epoch(base_field(base_header::kModCounter), 0);
    }
  }
  return static_cast<int32_t>(base_field(base_header::kActiveMsgs));
}

MessageKey JamEngine::highest() {
  const int64_t records = measure_records();
  return base_number() + std::max<int64_t>(records, 0) - 1;
}

// ---- The windows ----

void JamEngine::drop_windows(uint8_t keep) {
  if ((keep & kIndexWindow) == 0) {
    index_start_ = 0;
    index_count_ = 0;
  }
  if ((keep & kHeaderWindow) == 0) {
    header_window_start_ = 0;
    header_window_count_ = 0;
  }
  known_records_ = -1;
}

void JamEngine::adopt_epoch(uint32_t epoch, uint8_t keep) {
  if (epoch == window_epoch_) return;
  drop_windows(keep);
  window_epoch_ = epoch;
}

// window_epoch_ is a value of the counter seen before the load began, and
// the counter only grows: when it still holds after the load, the load lay
// wholly under that value. Otherwise every window goes and the load is made
// again under the new value. A base that changes all the time (a tosser
// storing mail) is read as it comes after a few tries: what changes it then
// is appending, which moves nothing.
template <typename Load>
uint16_t JamEngine::load_window(uint8_t kind, Load load) {
  uint16_t error = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    error = load();
    uint32_t after = 0;
    if (!read_mod_counter(&after) || after == window_epoch_) break;
    adopt_epoch(after, attempt == kTries - 1 ? kind : 0);
  }
  return error;
}

int64_t JamEngine::measure_records() {
  int64_t records = 0;
  if (!index_file_.is_open() || index_file_.size(&records) != 0) {
    known_records_ = -1;
    return -1;
  }
  known_records_ = records;
  return records;
}

// Messages are only appended while a walk runs (packing keeps every index
// record), so a slot below the records last measured needs no new
// measurement; one past them does, and sees what others have appended.
int64_t JamEngine::records_for(int64_t slot) {
  if (known_records_ >= 0 && slot < known_records_) return known_records_;
  return measure_records();
}

uint16_t JamEngine::index_record(int64_t slot, bool backward, JamIndexRecord* record) {
  if (slot < index_start_ || slot >= index_start_ + index_count_) {
    const int64_t lead = backward ? static_cast<int64_t>(kIndexWindowRecords) - 1 - kIndexLead : kIndexLead;
    const int64_t start = std::max<int64_t>(0, slot - lead);
    uint32_t read = 0;
    const uint16_t error = load_window(kIndexWindow, [&] {
      index_start_ = start;
      index_count_ = 0;
      read = 0;
      return index_file_.read_at(start, index_window_.data(), kIndexWindowRecords, &read);
    });
    if (error != 0) {
      index_count_ = 0;
      return error;
    }
    index_count_ = read;
    if (slot >= index_start_ + index_count_) {
      known_records_ = -1;  // the index is shorter than it was measured
      return kJamDamagedRecord;
    }
  }
  *record = decode_index_record(&index_window_[static_cast<size_t>(slot - index_start_) * index_record::kSize]);
  return 0;
}

bool JamEngine::header_window_holds(uint32_t offset, size_t length) const {
  return offset >= header_window_start_ &&
         uint64_t{offset} + length <= uint64_t{header_window_start_} + header_window_count_;
}

uint16_t JamEngine::load_header_window(uint32_t offset, bool backward) {
  // A walk backwards meets lower offsets: the window then ends just past
  // the longest header that can start at `offset`.
  uint32_t start = offset;
  if (backward && offset < header_window_start_) {
    const uint64_t end = uint64_t{offset} + message_header::kBufferSize;
    start = static_cast<uint32_t>(end > kHeaderWindowBytes ? end - kHeaderWindowBytes : 0);
  }
  return load_window(kHeaderWindow, [&] {
    header_window_start_ = start;
    header_window_count_ = 0;
    uint32_t read = 0;
    const uint16_t error = header_file_.read_at(start, header_window_.data(), kHeaderWindowBytes, &read);
    if (error == 0) header_window_count_ = read;
    return error;
  });
}

// A header is its fixed part and the subfield_len bytes that follow (of
// which kMaxSubfieldBytes are kept); when the window does not hold it all,
// the window is read again from the header's first byte.
void JamEngine::copy_header(uint32_t offset, bool backward, HeldHeader* held) {
  held->held = 0;
  held->offset = offset;
  held->damaged = true;
  if (offset < base_header::kSize) return;  // inside the base header: no message's
  uint16_t error = 0;
  if (!header_window_holds(offset, message_header::kFixedSize)) error = load_header_window(offset, backward);
  size_t wanted = message_header::kFixedSize;
  if (error == 0 && header_window_holds(offset, message_header::kFixedSize)) {
    const uint8_t* fixed = &header_window_[offset - header_window_start_];
    wanted += std::min<size_t>(decode_fixed32(fixed + message_header::kSubfieldLen),
                               message_header::kMaxSubfieldBytes);
    if (!header_window_holds(offset, wanted) && header_window_start_ != offset) {
      error = load_header_window(offset, false);
    }
  }
  if (error != 0 || offset < header_window_start_) return;
  // What lies past the end of ".jhr" is not held.
  const uint64_t available = uint64_t{header_window_start_} + header_window_count_ - offset;
  const size_t held_bytes = static_cast<size_t>(std::min<uint64_t>(wanted, available));
  if (held_bytes < message_header::kFixedSize) return;
  std::memcpy(held->bytes.data(), &header_window_[offset - header_window_start_], held_bytes);
  held->held = held_bytes;
  held->damaged = false;
}

// When reading the header window dropped the index window (the base had
// changed since it was read), the record is looked up again under the new
// value of mod_counter.
uint16_t JamEngine::load_slot(int64_t slot, bool backward, JamIndexRecord* record, HeldHeader* held) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (uint16_t error = index_record(slot, backward, record); error != 0) return error;
    held->emptied = !record->has_header();
    if (held->emptied) {
      held->held = 0;
      held->damaged = false;
      held->offset = kNoHeader;
      break;
    }
    const uint32_t epoch = window_epoch_;
    copy_header(record->hdr_offset, backward, held);
    if (window_epoch_ == epoch) break;
  }
  held->epoch = window_epoch_;
  return 0;
}

void JamEngine::patch_header_window(uint32_t offset, const uint8_t* bytes, size_t length) {
  const uint64_t window_end = uint64_t{header_window_start_} + header_window_count_;
  const uint64_t first = std::max<uint64_t>(offset, header_window_start_);
  const uint64_t last = std::min<uint64_t>(uint64_t{offset} + length, window_end);
  if (first >= last) return;
  std::memcpy(&header_window_[first - header_window_start_], bytes + (first - offset), last - first);
}

void JamEngine::patch_index_window(int64_t slot, const JamIndexRecord& record) {
  if (slot < index_start_ || slot >= index_start_ + index_count_) return;
  encode_index_record(record, &index_window_[static_cast<size_t>(slot - index_start_) * index_record::kSize]);
}

bool JamEngine::follow_moved(int64_t slot, HeldHeader* held) {
  const HeaderIdentity wanted = identity_of(held->bytes.data());
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Straight from the files, between two reads of the counter.
    uint32_t before = 0;
    if (!read_mod_counter(&before)) return false;
    uint8_t bytes[index_record::kSize];
    uint32_t read = 0;
    uint16_t error = index_file_.read_at(slot, bytes, 1, &read);
    if (error == 0 && read != 1) error = kJamDamagedRecord;
    const JamIndexRecord record = decode_index_record(bytes);
    if (error == 0 && !record.has_header()) return false;  // deleted meanwhile
    uint8_t fixed[message_header::kFixedSize];
    if (error == 0) error = header_file_.read_at(record.hdr_offset, fixed, message_header::kFixedSize, &read);
    if (error == 0 && read != message_header::kFixedSize) error = kJamDamagedRecord;
    uint32_t after = 0;
    if (!read_mod_counter(&after)) return false;
    if (after != before) continue;
    adopt_epoch(after, 0);
    if (error != 0 || !std::equal(std::begin(kSignature), std::end(kSignature), fixed) ||
        identity_of(fixed) != wanted) {
      return false;
    }
    std::memcpy(held->bytes.data(), fixed, message_header::kFixedSize);
    held->offset = record.hdr_offset;
    held->epoch = after;
    return true;
  }
  return false;
}

// The newest entry for a key counts: one read again is entered again.
void JamEngine::remember_read(int64_t key, const HeldHeader& held) {
  recent_next_ = (recent_next_ + 1) % recent_.size();
  recent_[recent_next_] = {key, identity_of(held.bytes.data())};
}

const HeaderIdentity* JamEngine::remembered(int64_t key) const {
  for (size_t age = 0; age < recent_.size(); ++age) {
    const RecentRead& read = recent_[(recent_next_ + recent_.size() - age) % recent_.size()];
    if (read.key == key) return &read.identity;
  }
  return nullptr;
}

// ---- Changes ----

uint16_t JamEngine::read_index_record_now(int64_t slot, JamIndexRecord* record) {
  uint8_t bytes[index_record::kSize];
  uint32_t read = 0;
  uint16_t error = index_file_.read_at(slot, bytes, 1, &read);
  if (error == 0 && read != 1) error = kJamDamagedRecord;
  if (error != 0) return error;
  *record = decode_index_record(bytes);
  patch_index_window(slot, *record);
  return 0;
}

uint16_t JamEngine::write_index_record(int64_t slot, const JamIndexRecord& record) {
  uint8_t bytes[index_record::kSize];
  encode_index_record(record, bytes);
  const uint16_t error = index_file_.write_at(slot, bytes, 1);
  if (error == 0) patch_index_window(slot, record);
  return error;
}

uint16_t JamEngine::write_fixed_part(uint32_t offset, const uint8_t* fixed) {
  const uint16_t error = header_file_.write_at(offset, fixed, message_header::kFixedSize);
  if (error == 0) patch_header_window(offset, fixed, message_header::kFixedSize);
  return error;
}

Status JamEngine::find_stored(MessageKey key, int64_t* slot, JamIndexRecord* record, HeldHeader* held) {
  const Status gone(StatusCode::kNotFound, kJamMessageChanged, file_name(kHeaderExtension));
  if (lock_count_ > 0 && found_.key == key && found_.lock_serial == lock_serial_) {
    *slot = found_.slot;
    *record = found_.record;
    *held = found_.held;
    return Status();
  }
  *slot = key - base_number();
  if (key <= 0 || *slot < 0) return gone;
  // Records measured before the lock still stand when the lock found the
  // counter unchanged (a pack raises it; appends only add records).
  const int64_t records = records_for(*slot);
  if (records < 0) return failure(platform::kGeneralFailure);
  if (*slot >= records) return gone;
  if (uint16_t error = read_index_record_now(*slot, record); error != 0) return failure(error);
  if (!record->has_header()) return gone;
  if (record->hdr_offset < base_header::kSize) return damaged(kJamDamagedRecord);
  uint32_t read = 0;
  if (uint16_t error = header_file_.read_at(record->hdr_offset, held->bytes.data(),
                                            static_cast<uint32_t>(held->bytes.size()), &read);
      error != 0) {
    return failure(error);
  }
  if (read < message_header::kFixedSize) return damaged(kJamDamagedRecord);
  held->held = read;
  held->offset = record->hdr_offset;
  held->emptied = false;
  held->damaged = false;
  held->epoch = window_epoch_;
  // A pack moves a header byte for byte: the one a cursor read is the one
  // found, or the record leads to another message now.
  if (const HeaderIdentity* read_before = remembered(key);
      read_before != nullptr && *read_before != identity_of(held->bytes.data())) {
    return gone;
  }
  if ((held->field(message_header::kAttribute) & kAttrDeleted) != 0) return gone;
  if (lock_count_ > 0) found_ = {key, lock_serial_, *slot, *record, *held};
  return Status();
}

Status JamEngine::update(MessageKey key, const HeaderChange& change) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, file_name(kHeaderExtension));
  EngineLockHold lock(*this);
  if (!lock.status().ok()) return lock.status();
  int64_t slot = 0;
  JamIndexRecord record;
  HeldHeader held;
  if (Status found = find_stored(key, &slot, &record, &held); !found.ok()) return found;

  Header stored;
  DayCache days;
  decode_fixed(held, &stored, &days);
  SubfieldDecoder decoder{&stored, held.field(message_header::kAttribute), {}, {}};
  held.each_subfield(std::ref(decoder));
  if (decoder.orig_seen) stored.orig = parsed_address(decoder.orig_text);
  if (decoder.dest_seen) stored.dest = parsed_address(decoder.dest_text);
  Header after = stored;
  change.apply_to(&after);

  // The names, subject and addresses are subfields: changing them would
  // change the header's length, which JAM does not do in place.
  const auto refused = [](const char* field) { return Status(StatusCode::kInvalid, kJamCannotChange, field); };
  if (after.from != stored.from) return refused("from");
  if (after.to != stored.to) return refused("to");
  if (after.subject != stored.subject) return refused("subject");
  if (after.orig != stored.orig) return refused("orig");
  if (after.dest != stored.dest) return refused("dest");
  if (after.attributes.has(Attribute::is_receipt)) return refused(attribute_text(Attribute::is_receipt));
  if (!after.attributes.has(Attribute::echoed)) return refused(attribute_text(Attribute::echoed));
  if (after.reply_to < 0 || after.reply_to > UINT32_MAX) return refused("reply_to");
  if (after.next_reply < 0 || after.next_reply > UINT32_MAX) return refused("next_reply");

  // Only what changes is written over what is stored now: another
  // program's attribute bits and a packer's text offset stay.
  uint8_t fixed[message_header::kFixedSize];
  std::memcpy(fixed, held.bytes.data(), sizeof fixed);
  const uint32_t attribute = held.field(message_header::kAttribute);
  encode_fixed32(fixed + message_header::kAttribute, bits_of_attributes(after.attributes, attribute));
  if (after.written != stored.written) {
    encode_fixed32(fixed + message_header::kDateWritten, datetime_to_unix(after.written));
  }
  if (after.reply_to != stored.reply_to) {
    encode_fixed32(fixed + message_header::kReplyTo, static_cast<uint32_t>(after.reply_to));
  }
  if (after.next_reply != stored.next_reply) {
    encode_fixed32(fixed + message_header::kReplyFirst, static_cast<uint32_t>(after.next_reply));
  }
  if (after.cost != stored.cost) encode_fixed32(fixed + message_header::kCost, after.cost);
  if (std::memcmp(fixed, held.bytes.data(), sizeof fixed) == 0) return Status();
  if (uint16_t error = write_fixed_part(record.hdr_offset, fixed); error != 0) {
    found_.key = 0;  // what the file holds now is not known
    return failure(error);
  }
  std::memcpy(held.bytes.data(), fixed, sizeof fixed);
  if (found_.key == key) found_.held = held;
  remember_read(key, held);
  return Status();
}

// Marks the header deleted and empties its index record; every key stays
// where it is, and base_msg_num is left to the packing tools.
Status JamEngine::remove(MessageKey key) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, file_name(kHeaderExtension));
  EngineLockHold lock(*this);
  if (!lock.status().ok()) return lock.status();
  int64_t slot = 0;
  JamIndexRecord record;
  HeldHeader held;
  if (Status found = find_stored(key, &slot, &record, &held); !found.ok()) return found;
  found_.key = 0;  // deleted (or, after a failure, not known)
  uint8_t fixed[message_header::kFixedSize];
  std::memcpy(fixed, held.bytes.data(), sizeof fixed);
  encode_fixed32(fixed + message_header::kAttribute, held.field(message_header::kAttribute) | kAttrDeleted);
  if (uint16_t error = write_fixed_part(record.hdr_offset, fixed); error != 0) return failure(error);
  if (uint16_t error = write_index_record(slot, JamIndexRecord{}); error != 0) {
    return Status::from_platform(error, index_file_.name());
  }
  const uint32_t active = base_field(base_header::kActiveMsgs);
  if (active > 0) set_base_field(base_header::kActiveMsgs, active - 1);
  set_base_field(base_header::kModCounter, base_field(base_header::kModCounter) + 1);
  // Counted now, also where a caller holds the lock across many deletions
  // (a purge): a kill then leaves every count made so far.
  if (uint16_t error = store_base_header(); error != 0) return failure(error);
  return Status();
}

// ---- The cursor ----

JamCursor::JamCursor(JamEngine& engine, Filter filter)
    : engine_(engine), filter_(std::move(filter)), text_window_(JamEngine::kTextWindowBytes) {}

void JamCursor::seek(MessageKey key) {
  status_ = Status();
  const int64_t base = engine_.base_number();
  settle(key <= base ? 0 : key - base, +1);
}

void JamCursor::seek_back(MessageKey key) {
  status_ = Status();
  const int64_t base = engine_.base_number();
  if (key < base) {
    slot_ = -1;
    on_message_ = false;
    decoded_ = false;
    return;
  }
  const int64_t slot = key - base;
  const int64_t records = engine_.records_for(std::numeric_limits<int64_t>::max());
  if (records < 0) {
    status_ = engine_.failure(platform::kGeneralFailure);
    on_message_ = false;
    return;
  }
  settle(std::min(slot, records - 1), -1);
}

void JamCursor::next() {
  if (!status_.ok() || slot_ < -1) return;
  settle(slot_ + 1, +1);
}

void JamCursor::prev() {
  if (!status_.ok() || slot_ < 0) return;
  settle(slot_ - 1, -1);
}

bool JamCursor::valid() const {
  if (on_message_ || !status_.ok() || slot_ < 0) return on_message_;
  // Past the last: another program may have appended since. Looking moves
  // the cursor onto what it finds, as next() would have.
  JamCursor& self = const_cast<JamCursor&>(*this);
  const int64_t records = self.engine_.records_for(slot_);
  if (records > slot_) self.settle(slot_, +1);
  return on_message_;
}

bool JamCursor::index_may_match(const JamIndexRecord& record) const {
  switch (filter_.kind) {
    case Filter::Kind::kAll: return true;
    // A deleted message has no header to read, whatever the hashes say.
    case Filter::Kind::kAddressed:
      return record.has_header() && (record.to_crc == filter_.crcs[0] || record.to_crc == filter_.crcs[1]);
    case Filter::Kind::kMsgid: return record.has_header();
  }
  return true;
}

bool JamCursor::recipient_matches() const {
  bool found = false;
  held_.each_subfield([&](uint16_t kind, std::string_view data) {
    if (kind != kSubReceiverName) return;
    const std::string_view to = data.substr(0, kMaxName);
    if (same_name_ignoring_case(to, filter_.name) ||
        (!filter_.handle.empty() && same_name_ignoring_case(to, filter_.handle))) {
      found = true;
    }
  });
  return found;
}

bool JamCursor::header_matches() const {
  if (filter_.kind == Filter::Kind::kAll) return true;
  if (held_.emptied || held_.damaged) return false;
  const uint32_t attribute = held_.field(message_header::kAttribute);
  if ((attribute & kAttrDeleted) != 0) return false;
  if (filter_.kind == Filter::Kind::kAddressed) {
    return (attribute & kAttrReceived) == 0 && recipient_matches();
  }
  // kMsgid. The first MSGID subfield is the message's MSGID; without one,
  // the header's hash tells whether a MSGID its writer hashed is another.
  bool has_msgid = false;
  bool same = false;
  held_.each_subfield([&](uint16_t kind, std::string_view data) {
    if (kind != kSubMsgid || has_msgid) return;
    has_msgid = true;
    while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
    same = data == filter_.name;
  });
  if (has_msgid) return same;
  const uint32_t crc = held_.field(message_header::kMsgidCrc);
  return crc == kNoHeader || crc == 0 || crc == filter_.crcs[0] || crc == filter_.crcs[1];
}

void JamCursor::settle(int64_t slot, int step) {
  decoded_ = false;
  on_message_ = false;
  bool remeasured = false;
  for (;;) {
    if (slot < 0) {
      slot_ = -1;
      return;
    }
    const int64_t records = engine_.records_for(slot);
    if (records < 0) {
      status_ = engine_.failure(platform::kGeneralFailure);
      return;
    }
    if (slot >= records) {
      slot_ = records;
      return;
    }
    const bool backward = step < 0;
    uint16_t error = 0;
    // A search looks at the index record first: most are no candidates.
    if (filter_.kind != Filter::Kind::kAll) error = engine_.index_record(slot, backward, &record_);
    if (error == 0 && (filter_.kind == Filter::Kind::kAll || index_may_match(record_))) {
      error = engine_.load_slot(slot, backward, &record_, &held_);
      if (error == 0 && header_matches()) {
        slot_ = slot;
        on_message_ = true;
        if (!held_.emptied && !held_.damaged) engine_.remember_read(engine_.base_number() + slot, held_);
        return;
      }
    }
    if (error == kJamDamagedRecord && !remeasured) {
      remeasured = true;  // the index is shorter than last measured
      continue;
    }
    if (error != 0) {
      status_ = Status::from_platform(error, engine_.index_file_.name());
      return;
    }
    slot += step;
  }
}

const Header& JamCursor::header() {
  if (!decoded_) decode_header();
  return header_;
}

void JamCursor::decode_header() {
  decoded_ = true;
  header_.key = engine_.base_number() + slot_;
  header_.shown = header_.key;
  header_.from.clear();
  header_.to.clear();
  header_.subject.clear();
  header_.orig = {};
  header_.dest = {};
  if (!on_message_ || held_.emptied || held_.damaged) {
    // A deleted message keeps its key and has nothing else; a damaged one
    // shows that it is there, with what can be told of it.
    header_.written = {};
    header_.arrived.reset();
    header_.reply_to = header_.next_reply = 0;
    header_.cost = 0;
    header_.attributes = {};
    header_.deleted = held_.emptied;
    return;
  }
  decode_fixed(held_, &header_, &days_);
  SubfieldDecoder decoder{&header_, held_.field(message_header::kAttribute), {}, {}};
  held_.each_subfield(std::ref(decoder));
  const auto address = [](bool seen, std::string_view text, ParsedAddress& last, NetAddress* out) {
    if (!seen) return;
    if (text != last.text) {
      last.text.assign(text);
      last.address = parsed_address(text);
    }
    *out = last.address;
  };
  address(decoder.orig_seen, decoder.orig_text, parsed_orig_, &header_.orig);
  address(decoder.dest_seen, decoder.dest_text, parsed_dest_, &header_.dest);
}

void JamCursor::control_lines(std::vector<std::string>* apart) const {
  size_t n = 0;
  held_.each_subfield([&](uint16_t kind, std::string_view data) {
    if (n == apart->size()) apart->emplace_back();
    if (control_line_of_subfield(kind, data, &(*apart)[n])) ++n;
  });
  apart->resize(n);
}

Status JamCursor::read_text(StoredText* text) { return read(text, true); }

Status JamCursor::read_bytes(StoredText* text) { return read(text, false); }

Status JamCursor::read(StoredText* text, bool with_apart) {
  text->bytes = {};
  text->incomplete = false;
  const bool readable = on_message_ && !held_.emptied && !held_.damaged;
  if (with_apart) {
    if (readable) {
      control_lines(&text->apart);
    } else {
      text->apart.clear();
    }
  }
  if (!on_message_) return Status(StatusCode::kNotFound, kJamMessageChanged, engine_.file_name(kHeaderExtension));
  if (held_.emptied) return Status();
  if (held_.damaged) {
    text->incomplete = true;
    return engine_.damaged(kJamDamagedRecord);
  }
  return text_bytes(&text->bytes, &text->incomplete);
}

uint16_t JamCursor::read_text_at(uint32_t offset, size_t want, std::string_view* bytes, uint32_t* after) {
  uint16_t error = 0;
  uint32_t read = 0;
  if (want <= text_window_.size()) {
    // A walk backwards meets lower offsets: the window then ends at this
    // text's end.
    int64_t start = offset;
    if (offset < text_window_start_ && text_window_count_ > 0) {
      start = std::max<int64_t>(0, int64_t{offset} + static_cast<int64_t>(want) -
                                       static_cast<int64_t>(text_window_.size()));
    }
    text_window_start_ = start;
    text_window_count_ = 0;
    error = engine_.text_file_.read_at(start, text_window_.data(), static_cast<uint32_t>(text_window_.size()), &read);
    if (error == 0) text_window_count_ = read;
    const int64_t end = text_window_start_ + static_cast<int64_t>(text_window_count_);
    const size_t available = end > int64_t{offset} ? static_cast<size_t>(end - offset) : 0;
    *bytes = std::string_view(reinterpret_cast<const char*>(text_window_.data()) + (offset - start),
                              std::min(want, available));
  } else {
    // Longer than the window: read whole on its own, as far as ".jdt" goes.
    int64_t size = 0;
    error = engine_.text_file_.size(&size);
    const size_t available = size > int64_t{offset} ? static_cast<size_t>(size - offset) : 0;
    long_text_.resize(std::min(want, available));
    if (error == 0 && !long_text_.empty()) {
      error = engine_.text_file_.read_at(offset, long_text_.data(), static_cast<uint32_t>(long_text_.size()), &read);
      long_text_.resize(error == 0 ? read : 0);
    }
    *bytes = long_text_;
  }
  if (!engine_.read_mod_counter(after)) *after = held_.epoch;
  return error;
}

Status JamCursor::text_bytes(std::string_view* bytes, bool* incomplete) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const uint32_t offset = held_.field(message_header::kTxtOffset);
    const uint32_t length = held_.field(message_header::kTxtLen);
    // Both unsigned 32-bit; a text reaching past 4 GiB cannot have been
    // written, as no offset could point behind it.
    if (int64_t{offset} + length > kJdtAddressable) {
      *incomplete = true;
      return engine_.damaged(kJamDamagedRecord);
    }
    const size_t want = std::min<size_t>(length, kMaxTextBytes);
    if (want == 0) {
      *bytes = {};
      return Status();
    }
    // The window holds it, read under the value the header was read under.
    if (want <= text_window_.size() && text_window_epoch_ == held_.epoch && offset >= text_window_start_ &&
        int64_t{offset} + static_cast<int64_t>(want) <= text_window_start_ + static_cast<int64_t>(text_window_count_)) {
      *bytes = std::string_view(reinterpret_cast<const char*>(text_window_.data()) + (offset - text_window_start_), want);
      *incomplete = want < length;
      return Status();
    }
    uint32_t after = 0;
    const uint16_t error = read_text_at(offset, want, bytes, &after);
    if (error != 0) {
      text_window_count_ = 0;
      *bytes = {};
      *incomplete = true;
      return Status::from_platform(error, engine_.text_file_.name());
    }
    if (after == held_.epoch) {
      if (want <= text_window_.size()) text_window_epoch_ = after;
      // A text said to run past the end of ".jdt" ends where the file does.
      *incomplete = bytes->size() < length;
      return Status();
    }
    // The base changed since the header was read: a pack may have moved
    // the text, and the bytes read may be other messages'.
    text_window_count_ = 0;
    if (!engine_.follow_moved(slot_, &held_)) break;
  }
  *bytes = {};
  *incomplete = true;
  return Status(StatusCode::kNotFound, kJamMessageChanged, engine_.file_name(kHeaderExtension));
}

}  // namespace morvalen
