// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/text.h"
#include "msgbase/msgdir/msgdir_errors.h"
#include "msgbase/msgdir/msgdir_files.h"

namespace morvalen {

using namespace msgdir;

namespace {

// A message file is read into a buffer of this size, which holds nearly
// every message in one read, grown for a longer one. A buffer grown past
// kKeptBufferSize by an unusually long message goes back to the first size
// for the next: a walk over small messages should not keep megabytes.
constexpr size_t kFirstBufferSize = kImageSize;
constexpr size_t kKeptBufferSize = 32 * kImageSize;
// The most of a file read: the header and the longest text any reader
// holds. A longer file is read this far and its text counts as cut short.
constexpr size_t kMostBytesRead = kHeaderSize + kMaxTextBytes;
// The largest user whose "LastRead" entry has an offset in 32-bit range.
constexpr int32_t kHighestLastReadUser = std::numeric_limits<int32_t>::max() / 2 - 1;

const FormatRules& msgdir_rules() {
  static const FormatRules rules = [] {
    FormatRules r;
    r.text_end = DisplayLineReader::End::kAfterEmptyRead;
    // The format's own get_line: a call once the text has ended says the
    // line was wrapped.
    r.line_at_end_marks_wrapped = true;
    // read_header loads the whole file: the text is ready from its start.
    r.header_read_starts_text = true;
    r.has_cost = true;
    r.has_echoed_state = false;
    r.echoed_without_state = true;
    r.time_text = FormatRules::TimeText::kHourMinute;
    r.new_message_dated_now = false;
    // A search stands on its match with the file loaded.
    r.search_loads_header = true;
    // The date text keeps every second.
    r.seconds_step = 1;
    // The current number is where the walk stands, before read_header.
    r.numbers_from_cursor = true;
    return r;
  }();
  return rules;
}

uint16_t word_at(const uint8_t* bytes, size_t offset) { return decode_fixed16(bytes + offset); }

Status message_gone(const std::string& path) {
  return Status(StatusCode::kNotFound, kMsgDirMessageGone, path);
}

}  // namespace

// ---- The cursor ------------------------------------------------------------

MsgDirCursor::MsgDirCursor(MsgDirEngine& engine) : engine_(engine) {
  engine_.cursors_.push_back(this);
}

MsgDirCursor::~MsgDirCursor() {
  auto& cursors = engine_.cursors_;
  cursors.erase(std::remove(cursors.begin(), cursors.end(), this), cursors.end());
}

void MsgDirCursor::stand_on(int32_t number) {
  number_ = number;
  loaded_ = false;
  if (number != engine_.just_stored_.number) engine_.forget_stored();
}

// A walk stands on the numbers of the directory's listing, read through at
// once. A message whose file went since the listing was made is passed
// over (the listing is searched again): the walk never stands on a message
// that is no more. Seeks look at the directory first; steps from one
// message to the next use the listing as it is, looked at again when it is
// older than kWalkLookNs, and always before the walk ends: what another
// program adds meanwhile is met when it lies ahead, as a tosser's mail does.
void MsgDirCursor::step(int32_t from, bool forward, bool look) {
  for (;;) {
    const int32_t number = forward ? engine_.next_number_from(from, look)
                                   : engine_.prior_number_up_to(from, look);
    stand_on(number);
    if (number == 0) return;
    load();
    if (!header_.deleted && !not_a_message_) return;
    // A file that went since the listing was made: the listing is out of
    // date. A file shorter than a header is no message (perhaps one another
    // program is writing this moment): passed over, as mbtool check, which
    // names it, says.
    if (header_.deleted) {
      engine_.numbers_.forget();
      look = true;
    }
    if (forward ? number >= kHighestNumber : number <= kLowestNumber) {
      stand_on(0);
      return;
    }
    from = forward ? number + 1 : number - 1;
  }
}

void MsgDirCursor::seek(MessageKey key) {
  damage_ = Status();
  const int32_t from = static_cast<int32_t>(std::clamp<MessageKey>(key, kLowestNumber, kHighestNumber + 1));
  // The message this engine has just stored is there: no look needed.
  if (from == engine_.just_stored_.number) {
    stand_on(from);
    load();
    return;
  }
  step(from, true, true);
}

void MsgDirCursor::seek_back(MessageKey key) {
  damage_ = Status();
  step(static_cast<int32_t>(std::clamp<MessageKey>(key, kLowestNumber - 1, kHighestNumber)), false, true);
}

void MsgDirCursor::next() {
  if (!valid()) return;
  if (number_ >= kHighestNumber) {
    stand_on(0);
    return;
  }
  step(number_ + 1, true, false);
}

void MsgDirCursor::prev() {
  if (!valid()) return;
  if (number_ <= kLowestNumber) {
    stand_on(0);
    return;
  }
  step(number_ - 1, false, false);
}

const MsgDirLoaded* MsgDirCursor::loaded() const {
  return valid() && loaded_ && load_status_.ok() ? &file_ : nullptr;
}

const Header& MsgDirCursor::header() {
  if (!loaded_) load();
  return header_;
}

Status MsgDirCursor::read_text(StoredText* text) {
  if (!loaded_) load();
  *text = StoredText();
  if (!load_status_.ok()) {
    text->incomplete = true;
    return load_status_;
  }
  text->bytes = std::string_view(reinterpret_cast<const char*>(file_.bytes) + kHeaderSize,
                                 file_.text_end - kHeaderSize);
  text->incomplete = !file_.whole;
  return Status();
}


// The file is read with one call, as long as the open said it is (a file
// that grows meanwhile is read as it was then); what follows the NUL that
// ends the text is not part of the message, but costs nothing to read.
void MsgDirCursor::load() {
  loaded_ = true;
  not_a_message_ = false;
  header_ = Header();
  header_.key = header_.shown = number_;
  load_status_ = Status();
  file_ = MsgDirLoaded();
  file_.number = number_;
  file_.load = ++engine_.loads_;
  if (!valid()) return;
  if (engine_.take_stored(number_, this)) return;
  // The name as the listing spells it, and which file it was, as the
  // listing saw it: where a change of it finds it again should a pack move
  // it.
  std::string name;
  engine_.listed_file(number_, &name, &file_.file);
  platform::Handle handle = platform::kNoHandle;
  const platform::Handle directory = engine_.directory_handle();
  const uint16_t error = platform::open_listed_file(
      directory, directory == platform::kNoHandle ? name : name.substr(engine_.directory_.size()),
      &handle);
  if (error != 0) {
    load_status_ = Status::from_platform(error, name);
    // Gone since the listing: the walk passes over it.
    if (error == platform::kFileNotFound) header_.deleted = true;
    header_.orig.zone = header_.dest.zone = engine_.default_zone();
    return;
  }
  // One read holds the usual message (a short read is the end of a plain
  // file); a longer one fills the buffer and gets one twice as large for
  // the rest.
  size_t held = 0;
  bool cut = false;
  if (!make_room(0)) load_status_ = Status(StatusCode::kNoMemory, 8, name);  // DOS 8: no memory
  while (load_status_.ok()) {
    const size_t room = std::min<size_t>(capacity_ - 1 - held, 0x40000000);
    uint32_t got = 0;
    if (uint16_t read_error = platform::read_file_once(handle, buffer_.get() + held,
                                                       static_cast<uint32_t>(room), &got);
        read_error != 0) {
      load_status_ = Status::from_platform(read_error, name);
      break;
    }
    const size_t scan_from = std::max(held, kHeaderSize);
    held += got;
    if (got < room) break;
    // The NUL that ends the text ends the message.
    if (held > scan_from && std::memchr(buffer_.get() + scan_from, 0, held - scan_from) != nullptr) break;
    if (held >= kMostBytesRead || !make_room(std::min(held * 2, kMostBytesRead))) {
      cut = true;
      break;
    }
  }
  platform::close_file(handle);
  if (!load_status_.ok()) {
    header_.orig.zone = header_.dest.zone = engine_.default_zone();
    return;
  }
  decode(held, cut);
}

bool MsgDirCursor::make_room(size_t size) {
  const size_t wanted = std::max(size + 1, kFirstBufferSize);
  // A buffer an unusually long message grew goes back to its first size:
  // a walk over small messages should not keep megabytes.
  if (capacity_ > kKeptBufferSize && wanted <= kKeptBufferSize) {
    buffer_.reset();
    capacity_ = 0;
  }
  if (wanted <= capacity_) return true;
  try {
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[wanted]);
    if (capacity_ > 0) std::memcpy(bigger.get(), buffer_.get(), capacity_);
    buffer_ = std::move(bigger);
    capacity_ = wanted;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void MsgDirCursor::decode(size_t held, bool cut) {
  uint8_t* bytes = buffer_.get();
  // A file shorter than a header is no message: no field of it is read (a
  // walk passes over it; where a cursor is made to stand on it, its header
  // is empty and its text missing).
  if (held < kHeaderSize) {
    not_a_message_ = true;
    std::memset(bytes, 0, kHeaderSize);
    held = 0;
    cut = true;
  }
  const size_t end = std::max(held, kHeaderSize);
  // One pass over the text finds the NUL that ends it and the zones and
  // points of its control lines.
  ControlValues values;
  const size_t text_length = scan_control_lines(
      std::string_view(reinterpret_cast<const char*>(bytes) + kHeaderSize, end - kHeaderSize), &values);
  file_.bytes = bytes;
  file_.text_end = kHeaderSize + text_length;
  file_.whole = file_.text_end < end || !cut;

  Header& h = header_;
  h.from = fixed_to_text(bytes + kFromName, kNameLength);
  h.to = fixed_to_text(bytes + kToName, kNameLength);
  h.subject = fixed_to_text(bytes + kSubject, kSubjectLength);
  if (!parse_header_date(std::string_view(reinterpret_cast<const char*>(bytes + kDateTime),
                                          kDateTimeLength),
                         &h.written)) {
    h.written = kUnrecognisedDate;
  }
  // The arrival stamp: writers of the format fill it in as they store a
  // message, and many leave it at zero.
  if (const PackedDateTime stamp = decode_dos_stamp(bytes + kDateArrived); stamp != 0) {
    h.arrived = unpack_date_time(stamp);
  }
  h.cost = word_at(bytes, kCost);
  h.reply_to = word_at(bytes, kReplyTo);
  h.next_reply = word_at(bytes, kNextReply);
  h.attributes = attributes_of_word(word_at(bytes, kAttribute));
  h.orig = {0, word_at(bytes, kOrigNet), word_at(bytes, kOrigNode), values.orig_point};
  h.dest = {0, word_at(bytes, kDestNet), word_at(bytes, kDestNode), values.dest_point};
  zones_of_message(values, h.orig.net, h.orig.node, engine_.default_zone(), &h.orig.zone, &h.dest.zone);
}

// ---- The engine ------------------------------------------------------------

MsgDirEngine::MsgDirEngine() = default;

MsgDirEngine::~MsgDirEngine() { let_go_of_directory(); }

platform::Handle MsgDirEngine::directory_handle() {
  const platform::PathInfo& seen = numbers_.directory_seen();
  if (directory_handle_ != platform::kNoHandle &&
      (seen.device != held_directory_.device || seen.inode != held_directory_.inode)) {
    let_go_of_directory();
  }
  if (directory_handle_ == platform::kNoHandle && !directory_tried_) {
    directory_tried_ = true;
    if (platform::open_directory(directory_, &directory_handle_) == 0 &&
        platform::file_info_of(directory_handle_, &held_directory_) != 0) {
      let_go_of_directory();
    }
  }
  return directory_handle_;
}

void MsgDirEngine::let_go_of_directory() {
  if (directory_handle_ != platform::kNoHandle) platform::close_file(directory_handle_);
  directory_handle_ = platform::kNoHandle;
  directory_tried_ = false;
}

const FormatRules& MsgDirEngine::rules() const { return msgdir_rules(); }

void MsgDirEngine::set_path(const std::string& path) {
  path_ = path;
  directory_ = directory_of(path);
  numbers_.forget();
  let_go_of_directory();
}

Status MsgDirEngine::open(OpenMode mode) {
  mode_ = mode;
  if (!directory_.empty() && !platform::directory_exists(directory_)) {
    return Status(StatusCode::kPathNotFound, platform::kPathNotFound, directory_);
  }
  return Status();
}

Status MsgDirEngine::close() {
  let_go_of_directory();
  return Status();
}

Status MsgDirEngine::create(uint32_t, uint32_t) { return open(OpenMode::kReadWrite); }

bool MsgDirEngine::exists() { return directory_.empty() || platform::directory_exists(directory_); }

void MsgDirEngine::set_default_zone(uint16_t zone) {
  default_zone_ = zone;
  for (MsgDirCursor* cursor : cursors_) cursor->loaded_ = false;
}

std::unique_ptr<Cursor> MsgDirEngine::cursor() { return std::make_unique<MsgDirCursor>(*this); }

Status MsgDirEngine::refuse_if_read_only() const {
  if (!read_only()) return Status();
  return Status(StatusCode::kReadOnly, platform::kAccessDenied, directory_, EROFS);
}

std::string MsgDirEngine::file_name(int32_t number) const {
  std::string name;
  listed_file(number, &name, nullptr);
  return name;
}

void MsgDirEngine::listed_file(int32_t number, std::string* name, platform::PathInfo* file) const {
  const std::string* spelled = numbers_.name_of(number, file);
  *name = directory_;
  name->append(spelled != nullptr ? *spelled : message_file_name(number));
}

void MsgDirEngine::look_at_directory(bool always) {
  // The clock is read every few steps only: a step takes microseconds.
  if (!always && ++steps_since_look_ % kStepsBetweenClockReads != 0) return;
  const int64_t now = platform::clock_now_ns();
  if (!always && now - looked_at_ns_ < kWalkLookNs) return;
  numbers_.refresh(directory_);
  looked_at_ns_ = now;
  steps_since_look_ = 0;
}

// An answer that no number follows (or precedes) is given only by a
// verified listing: one that our own changes left unverified might not show
// mail another program added meanwhile, and a walk would end before it.
int32_t MsgDirEngine::next_number_from(int32_t from, bool look) {
  if (from > kHighestNumber) return 0;
  look_at_directory(look);
  int32_t number = numbers_.first_not_below(from);
  if (number == 0) {
    numbers_.refresh_verified(directory_);
    looked_at_ns_ = platform::clock_now_ns();
    number = numbers_.first_not_below(from);
  }
  return number;
}

int32_t MsgDirEngine::prior_number_up_to(int32_t up_to, bool look) {
  if (up_to < kLowestNumber) return 0;
  look_at_directory(look);
  int32_t number = numbers_.last_not_above(up_to);
  if (number == 0) {
    numbers_.refresh_verified(directory_);
    looked_at_ns_ = platform::clock_now_ns();
    number = numbers_.last_not_above(up_to);
  }
  return number;
}

int64_t MsgDirEngine::count() {
  numbers_.refresh(directory_);
  return numbers_.count();
}

MessageKey MsgDirEngine::highest() {
  numbers_.refresh(directory_);
  return numbers_.highest();
}

Status MsgDirEngine::lock() {
  if (Status refused = refuse_if_read_only(); !refused.ok()) return refused;
  const uint16_t error = base_lock_.lock(directory_);
  if (error == platform::kLockViolation) {
    return Status(StatusCode::kBusy, error, lock_file_in(directory_));
  }
  return Status::from_platform(error, lock_file_in(directory_));
}

Status MsgDirEngine::unlock() { return Status::from_platform(base_lock_.unlock(), lock_file_in(directory_)); }

bool MsgDirEngine::take_stored(int32_t number, MsgDirCursor* cursor) {
  if (just_stored_.number == 0 || just_stored_.number != number) return false;
  just_stored_.number = 0;
  const std::vector<uint8_t>& bytes = just_stored_.bytes;
  if (!cursor->make_room(bytes.size())) return false;
  std::memcpy(cursor->buffer_.get(), bytes.data(), bytes.size());
  cursor->file_.file = just_stored_.file;
  cursor->decode(bytes.size(), false);
  return true;
}

const MsgDirLoaded* MsgDirEngine::loaded_message(int32_t number) const {
  const MsgDirLoaded* latest = nullptr;
  for (const MsgDirCursor* cursor : cursors_) {
    const MsgDirLoaded* loaded = cursor->loaded();
    if (loaded != nullptr && loaded->number == number && (latest == nullptr || loaded->load > latest->load)) {
      latest = loaded;
    }
  }
  return latest;
}

// ---- Changing a stored message ---------------------------------------------

// Another program may have changed the directory since the message was
// read: a renumbering pack moves files to lower numbers, a tosser numbers
// new mail one above the highest left, so the number may now name another
// message, and the message another number. A change therefore goes to the
// file that was read, found by its device and inode, and only while it
// still holds that message (an inode is reused once its file is gone).

bool MsgDirEngine::holds(platform::Handle handle, const MsgDirLoaded& loaded) {
  // The text as loaded, and the NUL that ended it (or the end of the file).
  const size_t compared = loaded.text_end + (loaded.whole ? 1 : 0);
  std::vector<uint8_t> bytes(compared, 0);
  uint32_t got = 0;
  if (platform::read_file_at(handle, 0, bytes.data(), static_cast<uint32_t>(compared), &got) != 0 ||
      got < loaded.text_end || got < kHeaderSize) {
    return false;
  }
  // Names, subject and date text say which message it is; the numbers
  // after them (flags, addresses, links) are what programs change.
  return std::equal(bytes.begin(), bytes.begin() + kTimesRead, loaded.bytes) &&
         std::equal(bytes.begin() + kHeaderSize, bytes.begin() + static_cast<ptrdiff_t>(loaded.text_end),
                    loaded.bytes + kHeaderSize) &&
         (got == loaded.text_end || bytes[loaded.text_end] == 0);
}

int32_t MsgDirEngine::number_of_file(const platform::PathInfo& file) {
  numbers_.refresh(directory_);
  for (int32_t number = numbers_.first_not_below(kLowestNumber); number != 0;
       number = number >= kHighestNumber ? 0 : numbers_.first_not_below(number + 1)) {
    platform::PathInfo info;
    if (platform::path_info(file_name(number), &info) == 0 && info.device == file.device &&
        info.inode == file.inode) {
      return number;
    }
  }
  return 0;
}

Status MsgDirEngine::open_message(int32_t number, uint8_t access, platform::Handle* handle,
                                  int32_t* at) {
  *handle = platform::kNoHandle;
  auto open_number = [&](int32_t candidate) -> uint16_t {
    const uint16_t error = platform::open_file(
        file_name(candidate), static_cast<uint8_t>(access | platform::kShareDenyNone), handle);
    if (error == 0) *at = candidate;
    return error;
  };
  auto close_it = [&] {
    platform::close_file(*handle);
    *handle = platform::kNoHandle;
  };
  const MsgDirLoaded* loaded = loaded_message(number);
  uint16_t error = open_number(number);
  if (loaded == nullptr) {
    // Nothing read to tell the message by: its number is all there is.
    if (error == platform::kFileNotFound) return message_gone(file_name(number));
    return Status::from_platform(error, file_name(number));
  }
  // Not there, or not the file read: it may have moved. Any other error (a
  // base we may not write) is the answer.
  if (error != 0 && error != platform::kFileNotFound) return Status::from_platform(error, file_name(number));
  auto same_file = [&] {
    platform::PathInfo info;
    return platform::file_info_of(*handle, &info) == 0 && info.device == loaded->file.device &&
           info.inode == loaded->file.inode;
  };
  const bool name_holds_it = error == 0 && holds(*handle, *loaded);
  if (name_holds_it && same_file()) return Status();
  if (error == 0) close_it();
  if (const int32_t moved = number_of_file(loaded->file); moved != 0) {
    error = open_number(moved);
    if (error == 0 && same_file() && holds(*handle, *loaded)) return Status();
    if (error == 0) close_it();
    if (error != 0 && error != platform::kFileNotFound) return Status::from_platform(error, file_name(moved));
  }
  // Written anew by another program, as a file of its own under the same
  // number: still the message.
  if (name_holds_it && open_number(number) == 0) {
    if (holds(*handle, *loaded)) return Status();
    close_it();
  }
  return message_gone(file_name(number));
}

namespace {

// The header `stored` with `change` made in it: the bytes of the fields it
// changes, each only when it does change. False (with the field's name)
// for a change the header cannot hold.
bool change_header(const HeaderChange& change, const Header& before, uint8_t* stored,
                   std::string* refused) {
  auto fail = [refused](const char* field) {
    *refused = field;
    return false;
  };
  auto same_place = [](const NetAddress& a, const NetAddress& b) {
    return a.zone == b.zone && a.point == b.point;
  };
  if (change.clear.has(Attribute::echoed)) return fail("echoed");
  if (change.orig && !same_place(*change.orig, before.orig)) return fail("orig");
  if (change.dest && !same_place(*change.dest, before.dest)) return fail("dest");
  if (change.reply_to && (*change.reply_to < 0 || *change.reply_to > 0xFFFF)) return fail("reply_to");
  if (change.next_reply && (*change.next_reply < 0 || *change.next_reply > 0xFFFF)) {
    return fail("next_reply");
  }
  if (change.from) text_to_fixed(*change.from, kNameLength + 1, stored + kFromName);
  if (change.to) text_to_fixed(*change.to, kNameLength + 1, stored + kToName);
  if (change.subject) text_to_fixed(*change.subject, kSubjectLength + 1, stored + kSubject);
  if (change.written) {
    put_header_date(*change.written, stored + kDateTime);
    encode_dos_stamp(stored + kDateWritten, *change.written == DateTime{} ? 0 : pack_date_time(*change.written));
  }
  if (change.orig) {
    encode_fixed16(stored + kOrigNet, change.orig->net);
    encode_fixed16(stored + kOrigNode, change.orig->node);
  }
  if (change.dest) {
    encode_fixed16(stored + kDestNet, change.dest->net);
    encode_fixed16(stored + kDestNode, change.dest->node);
  }
  if (change.reply_to) encode_fixed16(stored + kReplyTo, static_cast<uint16_t>(*change.reply_to));
  if (change.next_reply) encode_fixed16(stored + kNextReply, static_cast<uint16_t>(*change.next_reply));
  if (change.cost) encode_fixed16(stored + kCost, *change.cost);
  Attributes attributes = attributes_of_word(word_at(stored, kAttribute));
  attributes = (attributes | change.set) - change.clear;
  encode_fixed16(stored + kAttribute, word_of_attributes(attributes, word_at(stored, kAttribute)));
  return true;
}

}  // namespace

Status MsgDirEngine::update(MessageKey key, const HeaderChange& change) {
  if (Status refused = refuse_if_read_only(); !refused.ok()) return refused;
  if (key < kLowestNumber || key > kHighestNumber) return message_gone(directory_);
  forget_stored();
  EngineLockHold hold(*this);
  if (!hold.status().ok()) return hold.status();
  platform::Handle handle = platform::kNoHandle;
  int32_t at = 0;
  if (Status opened = open_message(static_cast<int32_t>(key), platform::kAccessReadWrite, &handle, &at);
      !opened.ok()) {
    return opened;
  }
  const Status status = change_in_place(handle, at, change);
  platform::close_file(handle);
  return status;
}

Status MsgDirEngine::change_in_place(platform::Handle handle, int32_t number, const HeaderChange& change) {
  const std::string name = file_name(number);
  // The fields as the file holds them now: what another program changed
  // meanwhile in the others stays.
  uint8_t before[kHeaderSize] = {};
  uint32_t got = 0;
  if (uint16_t error = platform::read_file_at(handle, 0, before, kHeaderSize, &got); error != 0) {
    return Status::from_platform(error, name);
  }
  if (got < kHeaderSize) return Status(StatusCode::kDamaged, kMsgDirNotAMessage, name);
  // Zones and points are in the text: what the message says now.
  Header stored;
  if ((change.orig || change.dest) && !stored_header(number, &stored)) return message_gone(name);
  uint8_t after[kHeaderSize];
  std::memcpy(after, before, kHeaderSize);
  std::string refused;
  if (!change_header(change, stored, after, &refused)) {
    return Status(StatusCode::kInvalid, kMsgDirCannotChange, refused);
  }
  // Only the bytes that change, each run of them in one write: the fields
  // between are other programs' to change meanwhile.
  for (size_t i = 0; i < kHeaderSize;) {
    if (after[i] == before[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < kHeaderSize && after[end] != before[end]) ++end;
    uint32_t written = 0;
    if (uint16_t error = platform::write_file_at(handle, static_cast<int64_t>(i), after + i,
                                                 static_cast<uint32_t>(end - i), &written);
        error != 0) {
      return Status::from_platform(error, name);
    }
    i = end;
  }
  return Status();
}

bool MsgDirEngine::stored_header(int32_t number, Header* header) {
  MsgDirCursor probe(*this);
  probe.stand_on(number);
  *header = probe.header();
  return probe.loaded() != nullptr;
}

Status MsgDirEngine::remove(MessageKey key) {
  if (Status refused = refuse_if_read_only(); !refused.ok()) return refused;
  if (key < kLowestNumber || key > kHighestNumber) return message_gone(directory_);
  forget_stored();
  EngineLockHold hold(*this);
  if (!hold.status().ok()) return hold.status();
  const int32_t number = static_cast<int32_t>(key);
  if (loaded_message(number) == nullptr) {
    // Nothing read to tell the message by: its number is all there is.
    numbers_.refresh(directory_);
    const std::string name = file_name(number);
    const uint16_t error = platform::delete_file(name);
    if (error != 0) {
      numbers_.forget();
      return error == platform::kFileNotFound ? message_gone(name) : Status::from_platform(error, name);
    }
    numbers_.note_deleted(directory_, number);
    return Status();
  }
  // A file can move between finding it and erasing it: then the work name
  // holds another message, which goes back, and the search starts again.
  constexpr int kAttempts = 3;
  Status status;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    platform::Handle handle = platform::kNoHandle;
    int32_t at = 0;
    status = open_message(number, platform::kAccessRead, &handle, &at);
    if (!status.ok()) return status;
    platform::PathInfo opened;
    const uint16_t error = platform::file_info_of(handle, &opened);
    platform::close_file(handle);
    if (error != 0) return Status::from_platform(error, file_name(at));
    status = erase_verified(at, opened);
    if (status.number() != kMsgDirMessageGone) return status;
  }
  return status;
}

Status MsgDirEngine::erase_verified(int32_t number, const platform::PathInfo& expected) {
  numbers_.refresh(directory_);
  const std::string name = file_name(number);
  const std::string aside = new_work_name();
  if (uint16_t error = platform::move_file(name, aside); error != 0) {
    numbers_.forget();
    return Status::from_platform(error, name);
  }
  platform::PathInfo moved;
  if (platform::path_info(aside, &moved) == 0 && moved.device == expected.device &&
      moved.inode == expected.inode) {
    // Once aside the message is gone for every reader; a work name that
    // cannot be removed is swept later.
    platform::delete_file(aside);
    numbers_.note_deleted(directory_, number);
    return Status();
  }
  // Another message, moved to that number just now: back it goes, under
  // its number or, taken meanwhile, the next free one.
  numbers_.forget();
  int32_t ignored = 0;
  give_number(number, &ignored,
              [&aside](const std::string& target) { return platform::move_file(aside, target); });
  return message_gone(name);
}

// ---- Last-read numbers -------------------------------------------------------

Status MsgDirEngine::last_read(int32_t user, MessageKey* key) {
  *key = 0;
  if (user < 0 || user > kHighestLastReadUser) return Status();
  const std::string name = directory_ + kLastReadName;
  if (file_size(name) < 2 * (user + 1)) return Status();
  uint8_t entry[2] = {0, 0};
  if (uint16_t error = read_file_block_at(name, entry, sizeof entry, 2 * user); error != 0) {
    return Status::from_platform(error, name);
  }
  *key = decode_fixed16(entry);
  return Status();
}

Status MsgDirEngine::set_last_read(int32_t user, MessageKey key) {
  if (Status refused = refuse_if_read_only(); !refused.ok()) return refused;
  const std::string name = directory_ + kLastReadName;
  if (user < 0 || user > kHighestLastReadUser) return Status(StatusCode::kInvalid, kMsgDirCannotChange, name);
  // A renumbering pack rewrites the whole file: not in between.
  EngineLockHold hold(*this);
  if (!hold.status().ok()) return hold.status();
  if (file_size(name) < 2 * (user + 1)) {
    if (uint16_t error = extend_file(name, 2 * (user + 1)); error != 0) {
      return Status::from_platform(error, name);
    }
  }
  uint8_t entry[2];
  encode_fixed16(entry, static_cast<uint16_t>(key));
  return Status::from_platform(write_file_block_at(name, entry, sizeof entry, 2 * user), name);
}

}  // namespace morvalen
