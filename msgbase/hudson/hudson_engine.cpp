// SPDX-License-Identifier: MIT
// HudsonEngine: opening, the base lock, following a pack, the cursors,
// changing and deleting messages, the counts.
#include "msgbase/hudson/hudson_engine.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "morvalen/morvalen.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/text.h"
#include "msgbase/hudson/hudson_fields.h"
#include "msgbase/hudson/hudson_cursor.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_lock.h"
#include "msgbase/hudson/hudson_points.h"
#include "msgbase/hudson/hudson_switch.h"

namespace morvalen {

using namespace hudson;

namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
constexpr uint8_t kSharedRead = platform::kAccessRead | platform::kShareDenyNone;
constexpr uint32_t kScanRecords = 250;  // index records read at a time when looking for a number

FormatRules make_rules() {
  FormatRules rules;
  // The format's own get_line: a last line that runs into the end of the
  // text leaves it readable; the empty line after it ends the text.
  rules.text_end = DisplayLineReader::End::kAfterEmptyLine;
  rules.line_at_end_marks_wrapped = true;
  rules.has_cost = true;
  rules.has_echoed_state = true;
  rules.time_text = FormatRules::TimeText::kHourMinute;
  rules.second_lock = FormatRules::SecondLock::kHeld;
  rules.search_loads_header = true;
  rules.seconds_step = 0;  // post_time is "HH:MM"
  return rules;
}

Status field_refused(const char* field) {
  return Status(StatusCode::kInvalid, kErrorCannotChange, std::string("field ") + field);
}

}  // namespace

HudsonEngine::HudsonEngine() = default;
HudsonEngine::~HudsonEngine() = default;

const FormatRules& HudsonEngine::rules() const {
  static const FormatRules rules = make_rules();
  return rules;
}

Status HudsonEngine::format_error(uint16_t number, const std::string& path) const {
  switch (number) {
    case kErrorInconsistent: return Status(StatusCode::kDamaged, number, path);
    case kErrorBadBoard: return Status(StatusCode::kInvalid, number, path);
    case kErrorTextFileFull:
    case kErrorNumbersExhausted:
    case kErrorTextTooLong: return Status(StatusCode::kTooLong, number, path);
    case kErrorMessageGone: return Status(StatusCode::kNotFound, number, path);
    default: return Status::from_platform(number, path);
  }
}

Status HudsonEngine::refuse_change() const {
  if (!open_) return Status(StatusCode::kInvalid, kErrorNotOpen, dir_);
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, dir_);
  return Status();
}

void HudsonEngine::set_path(const std::string& path) {
  path_ = path;
  const int32_t board = board_of(path);
  board_ = is_valid_board(static_cast<uint32_t>(board)) ? static_cast<uint16_t>(board) : 0;
  dir_ = base_directory_of(path);
}

bool HudsonEngine::exists() { return base_present(path_); }

std::string HudsonEngine::file_path(const char* name) const {
  return switch_pending_ ? current_path(dir_, dir_ + name) : dir_ + name;
}

void HudsonEngine::look_for_switch() { switch_pending_ = switch_recorded(dir_); }

// ---- Checking and opening ----

int HudsonEngine::check_base_files() {
  look_for_switch();
  return check_files();
}

int HudsonEngine::check_files() {
  int result = file_exists(file_path(kInfoFileName)) ? kBaseConsistent : kBaseMissing;
  for (const char* name : {kHeaderFileName, kTextFileName, kIndexFileName, kToIndexFileName}) {
    bool exists = file_exists(file_path(name));
    if ((result == kBaseConsistent && !exists) || (result == kBaseMissing && exists)) {
      result = kBaseInconsistent;
    }
  }
  if (result != kBaseConsistent) return result;
  if (file_size(file_path(kInfoFileName)) != kInfoSize) return kBaseInconsistent;
  int32_t headers = file_size(file_path(kHeaderFileName)) / kHeaderSize;
  if (file_size(file_path(kIndexFileName)) / kIndexSize != headers ||
      file_size(file_path(kToIndexFileName)) / kToIndexSize != headers) {
    return kBaseInconsistent;
  }
  return kBaseConsistent;
}

// A writer appends a message's records one after the other: text, header,
// recipient record, index record. Between two of them, or after a writer
// died between two of them, the recipient and index files hold fewer
// records than the header file. Those records are derived from the
// headers, and the next writer rebuilds them under the base lock; until
// then a reader simply does not see the message. Opening such a base writes
// nothing, so a read can never cost a stored header.
bool HudsonEngine::only_derived_records_missing() {
  if (file_size(file_path(kInfoFileName)) != kInfoSize) return false;
  const int32_t headers = file_size(file_path(kHeaderFileName)) / kHeaderSize;
  const int32_t index_bytes = file_size(file_path(kIndexFileName));
  const int32_t to_index_bytes = file_size(file_path(kToIndexFileName));
  if (headers < 0 || index_bytes < 0 || to_index_bytes < 0 ||
      file_size(file_path(kTextFileName)) < 0) {
    return false;
  }
  return index_bytes / kIndexSize <= headers && to_index_bytes / kToIndexSize <= headers;
}

// Any other disagreement may still be a writer of another program caught in
// the middle of an update; under the base lock no writer is at work, so
// what still disagrees then is damage, and the base is not opened. The
// lock is only looked at: nothing is written here.
int HudsonEngine::check_base_files_under_lock() {
  BlockFile info;
  assign_file(info, file_path(kInfoFileName));
  open_mode = kSharedReadWrite;
  if (!open_retry(info, kInfoSize)) return kBaseInconsistent;
  if (take_base_lock(info) != 0) return kBaseInconsistent;
  int state = check_base_files();  // as the lock holder before left them
  if (state == kBaseInconsistent && only_derived_records_missing()) state = kBaseConsistent;
  release_base_lock(info);
  return state;
}

Status HudsonEngine::create(uint32_t, uint32_t) {
  // Without a board the rest of the path is not the base directory
  // either: "H/var/fido/hud/" would take "/va" for the board and create
  // the files under "r/fido/hud/".
  if (!is_valid_board(board_)) return format_error(kErrorBadBoard, path_);
  BlockFile files[5];
  const std::pair<const char*, uint16_t> layout[] = {{kIndexFileName, kIndexSize},
                                                     {kToIndexFileName, kToIndexSize},
                                                     {kHeaderFileName, kHeaderSize},
                                                     {kTextFileName, kTextBlockSize},
                                                     {kInfoFileName, kInfoSize}};
  uint16_t error = 0;
  std::string failed;
  for (size_t i = 0; i < std::size(layout); ++i) {
    assign_file(files[i], dir_ + layout[i].first);
    const uint16_t created = files[i].create(layout[i].second);
    if (error == 0 && created != 0) {
      error = created;
      failed = files[i].name();
    }
  }
  info_ = HudsonInfo{};
  uint8_t bytes[kInfoSize];
  encode_info(info_, bytes);
  // The first failure is the one worth reporting (a missing directory, say).
  if (error == 0 && !write_retry(files[4], bytes, 1)) {
    error = last_io_error;
    failed = files[4].name();
  }
  for (BlockFile& file : files) {
    if (!file.is_open()) continue;
    const uint16_t closed = file.close();
    if (error == 0 && closed != 0) {
      error = closed;
      failed = file.name();
    }
  }
  return Status::from_platform(error, failed);
}

Status HudsonEngine::open(OpenMode mode) {
  if (!is_valid_board(board_)) return format_error(kErrorBadBoard, path_);
  if (open_) return Status();
  mode_ = mode;
  ReadOnlyFileAccess access(read_only());
  int state = check_base_files();
  if (state == kBaseInconsistent) {
    state = only_derived_records_missing() ? kBaseConsistent : check_base_files_under_lock();
  }
  switch (state) {
    case kBaseMissing:
      if (read_only()) return Status(StatusCode::kNotFound, platform::kFileNotFound, dir_ + kInfoFileName);
      if (Status created = create(0, 0); !created.ok()) return created;
      break;
    case kBaseInconsistent:
      return format_error(kErrorInconsistent, dir_);
    default:
      break;
  }
  own_dir_ = own_file_path(dir_, "");
  look_for_switch();
  uint16_t error = reopen_files();
  if (error == platform::kFileNotFound && !read_only()) error = reopen_files_under_lock();
  // A pack switches the files by renames, one after the other: opened
  // between two of them, some are old and some new. Then they are opened
  // again, the switch being done or its new files named by then.
  for (int attempt = 0; error == 0 && attempt < 3 && files_replaced(); ++attempt) {
    look_for_switch();
    error = reopen_files();
  }
  assign_file(info_file_, file_path(kInfoFileName));
  open_mode = read_only() ? kSharedRead : kSharedReadWrite;
  std::string failed = error != 0 ? dir_ : std::string();
  if (!open_retry(info_file_, kInfoSize)) {
    error = last_io_error;
    failed = info_file_.name();
  }
  if (error == 0 && !read_info()) {
    close_files();
    return Status(StatusCode::kDamaged, kErrorInfoUnreadable, info_file_.name());
  }
  if (error != 0) {
    Status status = Status::from_platform(error, failed);
    close_files();  // the ones that did open
    return status;
  }
  open_ = true;
  return Status();
}

void HudsonEngine::close_files() {
  for (BlockFile* file : {&index_file_, &to_index_file_, &text_file_, &header_file_, &info_file_}) {
    if (file->is_open()) file->close();
  }
}

Status HudsonEngine::close() {
  if (!open_) return Status();
  uint16_t error = 0;
  std::string failed;
  for (BlockFile* file : {&index_file_, &to_index_file_, &text_file_, &header_file_, &info_file_}) {
    const uint16_t closed = file->is_open() ? file->close() : 0;
    if (error == 0 && closed != 0) {
      error = closed;
      failed = file->name();
    }
  }
  // Closing the info file gave up its lock bytes as well.
  open_ = false;
  lock_depth_ = 0;
  counts_changing_ = false;
  return Status::from_platform(error, failed);
}

bool HudsonEngine::read_info() {
  uint8_t bytes[kInfoSize];
  uint32_t read = 0;
  if (!read_retry_at(info_file_, 0, bytes, 1, &read) || read != 1) return false;
  info_ = decode_info(bytes);
  return true;
}

uint16_t HudsonEngine::reopen_files() {
  const std::tuple<BlockFile*, const char*, uint16_t> files[] = {
      {&index_file_, kIndexFileName, kIndexSize},
      {&to_index_file_, kToIndexFileName, kToIndexSize},
      {&text_file_, kTextFileName, kTextBlockSize},
      {&header_file_, kHeaderFileName, kHeaderSize}};
  uint16_t error = 0;
  for (const auto& [file, name, record_size] : files) {
    assign_file(*file, file_path(name));
    open_mode = read_only() ? kSharedRead : kSharedReadWrite;
    if (!open_retry(*file, record_size) && error == 0) error = last_io_error;
  }
  return error;
}

// A pack renames its new files over the base's one after the other, and a
// name looked up just before its rename is gone when it is opened. The
// packer holds the base lock until every file is in place, so once the lock
// is had the names hold.
uint16_t HudsonEngine::reopen_files_under_lock() {
  BlockFile info;
  assign_file(info, file_path(kInfoFileName));
  open_mode = kSharedReadWrite;
  if (!open_retry(info, kInfoSize)) return last_io_error;
  if (uint16_t error = take_base_lock(info); error != 0) return error;
  look_for_switch();
  uint16_t error = reopen_files();
  release_base_lock(info);
  return error;
}

bool HudsonEngine::follow_replaced_files() {
  bool switched = false;
  if (finish_switch(own_dir_, info_file_, &switched) != 0) return false;
  // Finished: the names are the files now.
  switch_pending_ = false;
  if (!switched && !files_replaced()) return true;
  // Record numbers changed: cursors go on by number from an end of the new
  // files, and every change looks for its message again.
  ++generation_;
  return reopen_files() == 0;
}

// A pack renames new files over the base's: a handle opened before leads to
// a file no longer in the directory, which nobody reads again.
bool HudsonEngine::files_replaced() {
  const std::pair<BlockFile*, const char*> files[] = {{&index_file_, kIndexFileName},
                                                      {&to_index_file_, kToIndexFileName},
                                                      {&text_file_, kTextFileName},
                                                      {&header_file_, kHeaderFileName}};
  for (const auto& [file, name] : files) {
    if (open_file_replaced(*file, file_path(name))) return true;
  }
  return false;
}

// ---- The base lock ----

Status HudsonEngine::lock() {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return Status();
  }
  if (take_base_lock(info_file_) != 0) {
    return Status(StatusCode::kBusy, kErrorLockFailed, info_file_.name(), platform::last_system_error());
  }
  // The holder works from the files and the info record as the last
  // holder left them.
  if (!follow_replaced_files() || !read_info()) {
    const int system_error = platform::last_system_error();
    release_base_lock(info_file_);
    return Status(StatusCode::kIo, kErrorLockFailed, info_file_.name(), system_error);
  }
  // Counts left unfinished by a killed writer, or that do not add up or
  // exceed the records, are counted again before anyone builds on them;
  // they reach the file with the info record when the lock is released.
  const bool unfinished = platform::exists_as_spelled(own_file(kCountsChangingFileName));
  if ((unfinished || !counts_add_up() || !counts_fit(info_)) && recount_messages() != 0) {
    const int system_error = platform::last_system_error();
    release_base_lock(info_file_);
    return Status(StatusCode::kIo, kErrorLockFailed, info_file_.name(), system_error);
  }
  counts_changing_ = unfinished;
  lock_depth_ = 1;
  return Status();
}

Status HudsonEngine::unlock() {
  if (lock_depth_ == 0) return Status();
  if (--lock_depth_ > 0) return Status();
  uint8_t bytes[kInfoSize];
  encode_info(info_, bytes);
  const bool written = write_retry_at(info_file_, 0, bytes, 1);
  // The counts are in the file now: the mark of their change goes, and
  // only then the lock, so that no one sees the one without the other.
  if (written && counts_changing_) platform::delete_file(own_file(kCountsChangingFileName));
  counts_changing_ = false;
  if (release_base_lock(info_file_) != 0) {
    return Status(StatusCode::kIo, kErrorLockFailed, info_file_.name(), platform::last_system_error());
  }
  return Status();
}

void HudsonEngine::release_lock_without_update() {
  release_base_lock(info_file_);
  counts_changing_ = false;
  lock_depth_ = 0;
}

// ---- Records ----

uint16_t HudsonEngine::read_header_at(uint32_t record, HudsonHeader* header) {
  uint8_t bytes[kHeaderSize];
  uint32_t read = 0;
  if (!read_retry_at(header_file_, record, bytes, 1, &read)) return last_io_error;
  if (read != 1) return platform::kGeneralFailure;  // no whole record there
  *header = decode_header(bytes);
  return 0;
}

uint16_t HudsonEngine::write_message_records(uint32_t record, const HudsonHeader& header,
                                             bool* header_written) {
  *header_written = false;
  uint8_t bytes[kHeaderSize];
  encode_header(header, bytes);
  if (!write_retry_at(header_file_, record, bytes, 1)) return last_io_error;
  *header_written = true;
  const std::array<uint8_t, kToIndexSize> to_record = recipient_record_of(header);
  if (!write_retry_at(to_index_file_, record, to_record.data(), 1)) return last_io_error;
  uint8_t index[kIndexSize];
  encode_index({index_number_of(header), header.board}, index);
  if (!write_retry_at(index_file_, record, index, 1)) return last_io_error;
  return 0;
}

void HudsonEngine::remember(uint32_t record, const HudsonHeader& header) {
  seen_ = {header.msg_num, record, generation_, header};
}

Status HudsonEngine::find_message(MessageKey key, uint32_t* record, HudsonHeader* stored) {
  const Status gone(StatusCode::kNotFound, kErrorMessageGone, header_file_.name());
  if (key < 1 || key >= kDeletedNumber) return gone;
  const auto number = static_cast<uint16_t>(key);
  const bool read_before = seen_.key == key;
  bool located = false;
  uint8_t bytes[kIndexSize];
  uint32_t read = 0;
  // Where it was read, unless a pack moved the records since (the search
  // reads messages of every board, which are found there only).
  if (read_before && seen_.generation == generation_ &&
      read_retry_at(index_file_, seen_.record, bytes, 1, &read) && read == 1 &&
      decode_index(bytes).msg_num == number) {
    *record = seen_.record;
    located = true;
  }
  int64_t records = 0;
  if (!located && index_file_.size(&records) == 0) {
    std::vector<uint8_t> window(size_t{kScanRecords} * kIndexSize);
    for (int64_t start = 0; start < records && !located; start += kScanRecords) {
      if (!read_retry_at(index_file_, start, window.data(), kScanRecords, &read)) {
        return Status::from_platform(last_io_error, index_file_.name());
      }
      for (uint32_t i = 0; i < read; ++i) {
        const HudsonIndexRecord index = decode_index(&window[size_t{i} * kIndexSize]);
        if (index.msg_num == number && index.board == board_) {
          *record = static_cast<uint32_t>(start) + i;
          located = true;
          break;
        }
      }
    }
  }
  if (!located) return gone;
  if (const uint16_t error = read_header_at(*record, stored); error != 0) {
    return error == platform::kGeneralFailure ? gone : Status::from_platform(error, header_file_.name());
  }
  // Whether the message is deleted is the stored header's: a message
  // deleted since it was read is gone for the change (written back, it
  // would be live again behind the counts' back). A pack that renumbers
  // gives its number to another message, which is not the one read.
  if (stored->msg_num != number || (stored->msg_attr & kAttrDeleted) != 0) return gone;
  if (read_before && !same_message(*stored, seen_.header)) return gone;
  return Status();
}

// ---- Changing ----

Status HudsonEngine::update(MessageKey key, const HeaderChange& change) {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  // What cannot be stored is refused before anything is looked at.
  for (const auto& [number, field] : {std::pair{change.reply_to, "reply_to"}, {change.next_reply, "next_reply"}}) {
    if (number && (*number < 0 || *number > 0xFFFF)) return field_refused(field);
  }
  if (change.written && change.written->year != 0 &&
      (change.written->year < 1980 || change.written->year > 2079)) {
    return field_refused("written");
  }

  if (Status locked = lock(); !locked.ok()) return locked;
  uint32_t record = 0;
  HudsonHeader stored;
  Status result = find_message(key, &record, &stored);
  HudsonHeader changed = stored;
  // Waiting for export is a bit and an entry in an export list, which an
  // update does not write: a message is not put back in the queue here.
  if (result.ok() && change.set.has(Attribute::echoed) &&
      !attributes_of(stored).has(Attribute::echoed)) {
    result = field_refused("echoed");
  }
  if (result.ok()) {
    set_attribute_bits(&changed, change.set, change.clear);
    if (change.clear.has(Attribute::echoed)) {
      changed.msg_attr = static_cast<uint8_t>(changed.msg_attr & ~(kAttrEchoExport | kAttrNetExport));
    }
    if (change.from) text_to_prefixed(*change.from, kNameField, changed.who_from.data());
    if (change.to) text_to_prefixed(*change.to, kNameField, changed.who_to.data());
    if (change.subject) text_to_prefixed(*change.subject, kSubjectField, changed.subject.data());
    if (change.orig) {
      changed.orig_zone = static_cast<uint8_t>(change.orig->zone);
      changed.orig_net = change.orig->net;
      changed.orig_node = change.orig->node;
    }
    if (change.dest) {
      changed.dest_zone = static_cast<uint8_t>(change.dest->zone);
      changed.dest_net = change.dest->net;
      changed.dest_node = change.dest->node;
    }
    if (change.written) set_date_time_fields(*change.written, &changed);
    if (change.reply_to) changed.prev_reply = static_cast<uint16_t>(*change.reply_to);
    if (change.next_reply) changed.next_reply = static_cast<uint16_t>(*change.next_reply);
    if (change.cost) changed.cost = *change.cost;
  }
  if (result.ok() && (change.orig || change.dest)) {
    // The points and whole zones stand in the text, which an update does
    // not rewrite: an address is changed only where the header alone
    // makes it what was asked.
    LoadedMessage loaded(*this);
    Status damage;
    StoredText text;
    if (!loaded.load_header(record, nullptr, &damage)) {
      result = damage;
    } else {
      loaded.load_text();
      loaded.read_text(&text);
      const AddressLines lines = address_lines_in_text(text.bytes);
      NetAddress orig{changed.orig_zone, changed.orig_net, changed.orig_node, 0};
      NetAddress dest{changed.dest_zone, changed.dest_net, changed.dest_node, 0};
      complete_addresses(lines, &orig, &dest);
      if (change.orig && orig != *change.orig) result = field_refused("orig");
      if (change.dest && dest != *change.dest) result = field_refused("dest");
    }
  }
  // A change that changes nothing writes nothing (the message must still be
  // there: a change of a message that is gone says so).
  uint8_t before[kHeaderSize], after[kHeaderSize];
  encode_header(stored, before);
  encode_header(changed, after);
  if (result.ok() && std::memcmp(before, after, kHeaderSize) != 0) {
    bool header_written = false;
    const uint16_t error = write_message_records(record, changed, &header_written);
    if (header_written) remember(record, changed);
    result = format_error(error, header_file_.name());
  }
  const Status unlocked = unlock();
  return result.ok() ? unlocked : result;
}

Status HudsonEngine::remove(MessageKey key) {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  if (Status locked = lock(); !locked.ok()) return locked;
  // Messages a killed writer left uncounted are counted first: the count
  // taken off below would otherwise come off the wrong total, and the
  // info record written back would hide their numbers.
  adopt_messages_of_dead_writers();
  uint32_t record = 0;
  HudsonHeader stored;
  Status result = find_message(key, &record, &stored);
  if (result.ok()) {
    begin_count_change();
    HudsonHeader deleted = stored;
    deleted.msg_attr = static_cast<uint8_t>(deleted.msg_attr | kAttrDeleted);
    bool header_written = false;
    const uint16_t error = write_message_records(record, deleted, &header_written);
    // The deleted bit on disk is what keeps a message from being counted
    // off twice, so the counts follow the header.
    if (header_written) {
      adjust_counts(deleted.board, -1);
      remember(record, deleted);
    }
    result = format_error(error, header_file_.name());
  }
  const Status unlocked = unlock();
  return result.ok() ? unlocked : result;
}

void HudsonEngine::adjust_counts(uint8_t board, int delta) {
  if (!is_valid_board(board)) return;  // such a message belongs to no board
  auto adjust = [delta](uint16_t& count) {
    if (delta < 0 && count == 0) return;  // a damaged count does not wrap
    count = static_cast<uint16_t>(count + delta);
  };
  adjust(info_.total_msgs);
  adjust(info_.active_msgs[board - 1]);
}

// ---- Walks and counts ----

std::unique_ptr<Cursor> HudsonEngine::cursor() { return std::make_unique<HudsonCursor>(*this); }

std::unique_ptr<Cursor> HudsonEngine::addressed_to(const std::string& name, const std::string& handle) {
  auto prepared = [](const std::string& text) {
    return trim(upper_text(text), ' ').substr(0, kNameField - 1);
  };
  auto search = std::make_unique<HudsonSearchCursor>(*this, prepared(name), prepared(handle));
  search->seek(1);
  return search;
}

int64_t HudsonEngine::count() {
  uint8_t bytes[kInfoSize];
  uint32_t read = 0;
  // The info record is written in place, never replaced: the open file is
  // the one other programs write their counts to.
  if (info_file_.is_open()) {
    if (!read_retry_at(info_file_, 0, bytes, 1, &read) || read != 1) return 0;
  } else if (look_for_switch(), read_file_block(file_path(kInfoFileName), bytes, kInfoSize) != 0) {
    return 0;
  }
  HudsonInfo info = decode_info(bytes);
  if (!counts_fit(info) && count_live_messages(&info, false) != 0) return 0;
  return info.total_msgs;
}

MessageKey HudsonEngine::highest() { return info_.high_msg; }

uint16_t HudsonEngine::index_count() {
  int64_t records = 0;
  if (!index_file_.is_open() || index_file_.size(&records) != 0) return 0;
  return static_cast<uint16_t>(std::min<int64_t>(records, 0xFFFF));
}

}  // namespace morvalen
