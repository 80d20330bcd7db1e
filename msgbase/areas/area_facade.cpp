// SPDX-License-Identifier: MIT
// The facade of morvalen/morvalen.h on top of the format catalog and each
// format's engine.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <new>

#include "morvalen/morvalen.h"
#include "msgbase/core/base_survey.h"
#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/engine_base.h"
#include "msgbase/core/error_text.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/status.h"
#include "msgbase/core/file_access.h"
#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/net_address.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// ---- Error texts and categories ----

const char* facade_error_text(uint16_t number) {
  switch (number) {
    case kErrorUnknownFormat: return "the area identifier does not begin with a known type letter";
    case kErrorReadOnlyArea: return "the area was opened read-only";
    case kErrorNoSuchMessage: return "no message of that number";
    case kErrorNotKept: return "the base did not keep the change";
    case kErrorCannotChange: return "the format cannot change that field in place";
    case kErrorNoMemory: return "not enough memory";
    // Null sends text_of on to error_meaning.
    default: return nullptr;
  }
}

// The kind of failure a number stands for without an errno to tell more.
StatusCode kind_of_number(uint16_t number) {
  switch (number) {
    case kErrorUnknownFormat: return StatusCode::kInvalid;
    case kErrorReadOnlyArea: return StatusCode::kReadOnly;
    case kErrorNoSuchMessage: return StatusCode::kNotFound;
    case kErrorNotKept: return StatusCode::kIo;
    case kErrorCannotChange: return StatusCode::kInvalid;
    // Any other number is sorted by Status, with 0 standing for "no system error known".
    default: return Status::from_number(number, 0).code();
  }
}

std::string text_of(const MessageFormat* format, uint16_t number) {
  // The facade's own texts come first, so its numbers read the same whichever format reports them.
  if (const char* own = facade_error_text(number)) return own;
  return error_meaning(format, number);
}

// One category per format (its own numbers mean different things) and one
// for the numbers every format shares.
class MorvalenCategory : public std::error_category {
 public:
  explicit MorvalenCategory(const MessageFormat* format)
      : format_(format),
        name_(format == nullptr ? std::string("morvalen")
                                : std::string("morvalen.") + format->key) {}
  // The name is built once and kept in name_, because the pointer handed out here must stay good
  // as long as the category does.
  const char* name() const noexcept override { return name_.c_str(); }
  std::string message(int value) const override {
    // Checked before the cast, which would wrap: 65538 would otherwise get the text of number 2.
    if (value < 0 || value > 0xFFFF) return kUnknownErrorText;
    return text_of(format_, static_cast<uint16_t>(value));
  }
  // A number the formats share stands for the std::errc of its kind, so
  // that `error.code() == std::errc::permission_denied` works; a format's
  // own numbers name damage and conditions POSIX has no word for.
  std::error_condition default_error_condition(int value) const noexcept override {
    if (value < 0 || value > 0xFFFF) return std::error_condition(value, *this);
    const std::errc errc = errc_of(kind_of_number(static_cast<uint16_t>(value)));
    // An empty errc means that no POSIX condition fits; the number then stays a condition of this
    // category and does not equal a std::errc.
    return errc == std::errc{} ? std::error_condition(value, *this) : std::make_error_condition(errc);
  }

 private:
  const MessageFormat* format_;
  std::string name_;
};

// An error_code keeps a pointer to its category and compares categories by address. So there must
// be one object per format, it must outlive the codes made with it, and it must not move; static
// storage and the unique_ptrs see to that.
const std::error_category& category_of(const MessageFormat* format) {
  // Built once, before any caller can race for them (function-local statics
  // are initialised thread-safely), in the order of the catalog.
  static const std::vector<std::unique_ptr<MorvalenCategory>> categories = [] {
    std::vector<std::unique_ptr<MorvalenCategory>> made;
    for (const MessageFormat& f : message_formats()) {
      made.push_back(std::make_unique<MorvalenCategory>(&f));
    }
    return made;
  }();
  static const MorvalenCategory shared(nullptr);
  const std::vector<MessageFormat>& formats = message_formats();
  for (size_t i = 0; format != nullptr && i < formats.size(); ++i) {
    // Matched by the address of the catalog entry, not by its content. The same index serves both
    // lists because the categories were built in catalog order; null, or a pointer from elsewhere,
    // falls through to the shared category.
    if (&formats[i] == format) return *categories[i];
  }
  return shared;
}

// ---- Text ----

// The file a failure is told against: the base's main file, or for a base
// that is a directory (*.MSG) the directory.
std::string main_path(const MessageFormat& format, const std::string& area_path) {
  std::vector<std::string> names = format.base_file_names(area_path);
  if (format.base_is_directory || names.empty()) {
    std::vector<std::string> dirs = format.base_directories(area_path);
    // With neither a file name nor a directory to tell, the area path itself has to do.
    return dirs.empty() ? area_path : dirs.front();
  }
  return names.front();
}

// A missing base: the first of its directories that is missing (DOS 3,
// path not found), else its main file (DOS 2, file not found).
Error missing_base_error(const MessageFormat& format, const std::string& area_path) {
  // A nonzero path_error goes before the checks on disk and is told against the area path as a
  // whole.
  if (const uint16_t error = path_error(format, area_path); error != 0) {
    return Error(format.letter, error, area_path);
  }
  for (const std::string& dir : format.base_directories(area_path)) {
    // An empty directory name is passed over rather than looked up.
    if (!dir.empty() && !platform::directory_exists(dir)) {
      return Error(format.letter, platform::kPathNotFound, dir);
    }
  }
  return Error(format.letter, platform::kFileNotFound, main_path(format, area_path));
}

// A path as the caller's system spells it: the formats keep DOS-style
// paths inside ("AREA1\\"), which the platform layer takes, but a caller
// shows or opens this one.
std::string posix_spelling(std::string path) {
  // The backslashes are turned first, so that the loop below finds trailing ones too:
  // "AREA1\MAIL\" becomes "AREA1/MAIL". A path that is just "/" stays, since the loop stops at one
  // character.
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// ---- Error ----

Error::Error(char letter, uint16_t number_in, std::string path_in, int system_error_in)
    : number(number_in),
      path(posix_spelling(std::move(path_in))),
      system_error(system_error_in),
      letter_(letter) {
  // Letter 0 marks an error raised before a format was known; `format` then stays empty and the
  // text is looked up without one.
  const MessageFormat* f = letter == 0 ? nullptr : format_for_letter(letter);
  if (f != nullptr) format = f->name;
  message_ = text_of(f, number);
}

// For number 2 with path "a/b" and no format this gives "error 2 (", the text, then "): a/b"; a
// format name goes in front with a colon. An empty path leaves out the last part.
std::string Error::describe() const {
  std::string text = format.empty() ? std::string() : format + ": ";
  text += "error " + std::to_string(number) + " (" + message_ + ")";
  if (!path.empty()) text += ": " + path;
  return text;
}

std::error_code Error::code() const {
  const MessageFormat* f = letter_ == 0 ? nullptr : format_for_letter(letter_);
  // A number the format gives no meaning of its own belongs to the shared
  // category, so that callers can compare it across formats.
  if (f != nullptr && f->error_text(number) == nullptr) f = nullptr;
  return std::error_code(number, category_of(f));
}

// The category code() uses for numbers the format has no text of its own for; callers compare
// against it across formats.
const std::error_category& error_category() { return category_of(nullptr); }

BadResultAccess::BadResultAccess(const Error& error)
    : std::logic_error("Result holds an error: " + error.describe()), error_(error) {}

// ---- Attributes and addresses ----

std::string_view attribute_name(Attribute attribute) { return attribute_text(attribute); }

std::optional<Attribute> attribute_named(std::string_view name) {
  // Relies on the enumerators running from 0 to kAttributeCount - 1 without a gap; a new attribute
  // is not found here until the count is raised. The comparison is exact, letter case included.
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const Attribute attribute = static_cast<Attribute>(i);
    if (name == attribute_text(attribute)) return attribute;
  }
  return std::nullopt;
}

std::string to_string(Attributes attributes) {
  std::string text;
  // The order is that of the enumeration, not that in which the attributes were set: {private_,
  // local} lists local first. The empty set gives an empty string.
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const Attribute attribute = static_cast<Attribute>(i);
    if (!attributes.has(attribute)) continue;
    if (!text.empty()) text += ',';
    text += attribute_text(attribute);
  }
  return text;
}

std::string to_string(const NetAddress& address) { return address_to_text(address); }

// ---- Messages ----

std::optional<std::string> Message::control(std::string_view keyword) const {
  // The first line with the keyword wins and later ones are not looked at. The keyword must match
  // exactly as control_keyword returns it.
  for (const std::string& line : control_lines) {
    if (control_keyword(line) == keyword) return std::string(control_value(line));
  }
  return std::nullopt;
}

std::optional<int> Message::utc_offset_minutes() const {
  const std::optional<std::string> value = control("TZUTC");
  // No value comes back either when there is no TZUTC line or when tzutc_minutes makes nothing of
  // it.
  return value ? tzutc_minutes(*value) : std::nullopt;
}

std::optional<std::chrono::sys_seconds> Message::written_utc() const {
  const std::optional<int> offset = utc_offset_minutes();
  // A message that is not dated has no moment to convert, even when it carries an offset.
  if (!offset || written.year == 0) return std::nullopt;
  const int64_t local = unix_seconds_of(written);
  // The offset is how far the writer's clock is ahead of UTC, so it is taken off: 13:21:34 at +120
  // minutes loses 7200 seconds and gives 11:21:34 UTC.
  return std::chrono::sys_seconds(std::chrono::seconds(local - int64_t{*offset} * 60));
}

std::string Message::charset() const {
  Charset found;
  return charset_in(control_lines, &found) ? found.iconv_name : std::string(kDefaultCharset);
}

std::string Message::text_utf8() const {
  Charset found;
  // Falls back to the charset that charset() names in the same case, so the two agree on how the
  // text is read.
  if (!charset_in(control_lines, &found)) find_charset(kDefaultCharset, &found);
  return decode_to_utf8(text, found).text;
}

// ---- Area ----

struct Area::State {
  std::string id;
  Access access = Access::read_only;
  const MessageFormat* format = nullptr;
  std::string area_path;
  // Declared before interface_base, which refers to it: members are destroyed in reverse order, so
  // the interface goes first.
  std::unique_ptr<Engine> engine;
  // The interface's operations over the engine, made when base() is first
  // asked for.
  std::unique_ptr<EngineBase> interface_base;
  // True from a successful engine open until close(); the destructor closes the engine only while
  // it is set.
  bool open = false;
  // Counts the changes made through this Area, so that a walk knows when
  // to find its place again by key instead of stepping on.
  uint64_t changes = 0;
  // The failure that ended the latest walk, or none. Kept here because a range-based for loop has
  // no range left to ask once it is over.
  std::optional<Error> walk_error;

  bool read_only() const { return access == Access::read_only; }
  Error error(uint16_t number) const {
    // Needs `format` and `area_path`, so open() fills both before its first use of this.
    return Error(format->letter, number, main_path(*format, area_path));
  }
  Error error(const Status& status) const {
    // A status that names no file, or just the area path, is told against the main file; one that
    // names another file keeps it.
    std::string where = status.path().empty() || status.path() == area_path
                            ? main_path(*format, area_path)
                            : status.path();
    return Error(format->letter, status.number(), where, status.system_error());
  }
  Error message_error(const Status& status) const {
    // "Not found" becomes the facade's own number, so that callers see the same error whatever the
    // format.
    return status.code() == StatusCode::kNotFound ? error(kErrorNoSuchMessage) : error(status);
  }
};

namespace {

// The public message of a header and a read text; the body is copied only
// when `copy_text`.
void fill_message(const Header& header, StoredText& stored, bool copy_text,
                  TextParts* parts, Message* message) {
  // `number` is the one to show; `stored_number` is the key, the one that walks, message(),
  // update() and remove() go by.
  message->number = header.shown;
  message->stored_number = header.key;
  message->from = header.from;
  message->to = header.to;
  message->subject = header.subject;
  message->orig = header.orig;
  message->dest = header.dest;
  message->written = header.written;
  message->arrived = header.arrived;
  message->reply_to = header.reply_to;
  message->next_reply = header.next_reply;
  message->attributes = header.attributes;
  split_text_taking_apart(stored.bytes, &stored.apart, parts);
  // Swapped, not moved: the lists the message held before go back to
  // `parts`, whose next split fills their strings again without allocating.
  message->control_lines.swap(parts->control_lines);
  if (copy_text) {
    // Copied, not swapped like the lists: iterator::body() still reads the body from `parts`
    // afterwards.
    message->text.assign(parts->body);
  } else {
    // A walk fills the same message again at each step, so the text of an earlier one must not
    // stay behind.
    message->text.clear();
  }
  message->trailer.swap(parts->trailer);
  message->text_incomplete = stored.incomplete;
}

// Reads the message the cursor stands on; false when it is deleted.
bool read_message(Cursor& cursor, bool copy_text, StoredText* stored, TextParts* parts,
                  Message* message) {
  const Header& header = cursor.header();
  // The only case that returns false, which lets the walks treat false as "skip this one".
  if (header.deleted) return false;
  // A text that cannot be read does not lose the message: it is handed out with its header, an
  // empty text and text_incomplete set. The reset drops whatever part had been read into the
  // reused buffer.
  if (!cursor.read_text(stored).ok()) {
    *stored = StoredText();
    stored->incomplete = true;
  }
  fill_message(header, *stored, copy_text, parts, message);
  return true;
}

// For a single message: the text is copied, and the buffers last just for this call.
bool read_message(Cursor& cursor, Message* message) {
  StoredText stored;
  TextParts parts;
  return read_message(cursor, true, &stored, &parts, message);
}

// Stands `cursor` on the live message whose key is `key`.
bool seek_key(Cursor& cursor, int64_t key) {
  if (key <= 0) return false;
  cursor.seek(key);
  // seek() can settle on a message with another key, so the key is compared; a deleted message
  // counts as not there.
  return cursor.valid() && cursor.header().key == key && !cursor.header().deleted;
}


// Number, key and arrival time of the message are not handed on to the engine.
MessageValue value_of(const Message& message) {
  MessageValue value;
  Header& h = value.header;
  h.from = message.from;
  h.to = message.to;
  h.subject = message.subject;
  h.orig = message.orig;
  h.dest = message.dest;
  h.written = message.written;
  // A message that is not dated gets the local time of this call.
  if (h.written.year == 0) {
    const platform::LocalTime now = platform::local_now();
    h.written = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  h.reply_to = message.reply_to;
  h.next_reply = message.next_reply;
  h.attributes = message.attributes;
  // Lines that belong at the end of a message may stand among the control lines; they are sorted
  // into the trailer here, ahead of the message's own trailer lines.
  for (const std::string& line : message.control_lines) {
    (is_trailer_line(line) ? value.trailer : value.control_lines).push_back(line);
  }
  value.trailer.insert(value.trailer.end(), message.trailer.begin(), message.trailer.end());
  value.body = message.text;
  return value;
}

// "problem text" with a "message N" in it: N.
std::optional<int64_t> message_named_in(const std::string& text) {
  const size_t at = text.find("message ");
  if (at == std::string::npos) return std::nullopt;
  // Steps over the 8 characters of "message ". In "message #12 is cut" the scan starts at '#',
  // skips it and reads 12.
  size_t i = at + 8;
  if (i < text.size() && text[i] == '#') ++i;
  int64_t value = 0;
  size_t digits = 0;
  // Twelve digits at most keep the value far below the limit of int64_t.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
  }
  // Only the first "message " is tried: "message text of message 5" names none, as no digit
  // follows the first.
  if (digits == 0) return std::nullopt;
  return value;
}

Finding finding_of(Finding::Kind kind, const std::string& line) {
  Finding finding;
  finding.kind = kind;
  const size_t colon = line.find(": ");
  // Only a problem is split, at its first ": ". "area\x.dat: message 3 is cut" gives the file
  // "area/x.dat", the text "message 3 is cut" and message 3. The space matters: the colon of a
  // drive letter, as in "C:\", does not split. Warnings, and problems without the mark, keep the
  // whole line as text.
  if (kind == Finding::Kind::problem && colon != std::string::npos) {
    finding.file = posix_spelling(line.substr(0, colon));
    finding.text = line.substr(colon + 2);
  } else {
    finding.text = line;
  }
  finding.message = message_named_in(finding.text);
  return finding;
}

}  // namespace

Area::Area(std::unique_ptr<State> state) : state_(std::move(state)) {}
Area::Area(Area&& other) noexcept = default;
Area& Area::operator=(Area&& other) noexcept = default;
Area::~Area() {
  // A moved-from Area has no state, and one closed already has nothing left to do.
  if (!state_ || !state_->open) return;
  // The interface works on the engine, so it goes before the engine is closed. The result of that
  // close is dropped; a caller who needs it calls close() first.
  state_->interface_base.reset();
  (void)state_->engine->close();
}

Result<Area> Area::open(const std::string& area_id, Access access) {
  const MessageFormat* format = format_of_area(area_id);
  // Letter 0, since there is no format yet to name in the error.
  if (format == nullptr) return Error(0, kErrorUnknownFormat, area_id);
  auto state = std::make_unique<State>();
  state->id = area_id;
  state->access = access;
  state->format = format;
  state->area_path = area_path_of(area_id);
  // Some formats create a base that is missing when they open it; an Area
  // only ever opens a base that is there.
  if (!format->base_present(state->area_path)) return missing_base_error(*format, state->area_path);
  state->engine = make_engine(*format);
  if (state->engine == nullptr) return state->error(kErrorNoMemory);
  state->engine->set_path(state->area_path);
  const Status opened =
      state->engine->open(access == Access::read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite);
  if (!opened.ok()) return state->error(opened);
  // Set only once the engine is open.
  state->open = true;
  return Area(std::move(state));
}

Result<Area> Area::create(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return Error(0, kErrorUnknownFormat, area_id);
  const std::string path = area_path_of(area_id);
  if (format->base_present(path)) {
    // An empty base is as good as a new one (a *.MSG directory is there
    // before its first message); one holding messages, in a shared base
    // in any board, is never created over.
    Result<Area> there = open(area_id, Access::read_write);
    // A base that is there but cannot be opened is reported with the error of open().
    if (!there) return there;
    Engine& engine = *there->state_->engine;
    std::unique_ptr<Cursor> cursor = engine.cursor();
    cursor->seek(1);
    // Both must agree that nothing is there: the cursor finds no message from key 1 on, and the
    // engine counts none. The base is then handed back open, just as a new one would be.
    if (!cursor->valid() && engine.count() == 0) return there;
    return Error(format->letter, platform::kFileExists, main_path(*format, path));
  }
  for (const std::string& dir : format->base_directories(path)) {
    // Directories are not made here; a missing one ends the call before the engine writes
    // anything.
    if (!dir.empty() && !platform::directory_exists(dir)) {
      return Error(format->letter, platform::kPathNotFound, dir);
    }
  }
  std::unique_ptr<Engine> engine = make_engine(*format);
  if (engine == nullptr) return Error(format->letter, kErrorNoMemory, area_id);
  engine->set_path(path);
  const Status created = engine->create(0, 0);  // no purge limits: every message stays
  if (!created.ok()) {
    return Error(format->letter, created.number(), main_path(*format, path), created.system_error());
  }
  // The engine that created the base goes before open() makes another for the same path, so the
  // two do not exist side by side.
  engine.reset();
  return open(area_id, Access::read_write);
}

const std::string& Area::id() const { return state_->id; }
Access Area::access() const { return state_->access; }
std::string_view Area::format_name() const { return state_->format->name; }

MessageBase& Area::base() {
  // Made once and then reused. The reference is good until close() or the destructor drops the
  // object.
  if (!state_->interface_base) state_->interface_base = std::make_unique<EngineBase>(*state_->engine);
  return *state_->interface_base;
}

Result<void> Area::close() {
  // Closing twice is no error.
  if (!state_->open) return {};
  state_->interface_base.reset();
  // Cleared before the engine closes, so that the destructor does not close it a second time when
  // this close fails.
  state_->open = false;
  const Status closed = state_->engine->close();
  if (!closed.ok()) return state_->error(closed);
  return {};
}

const std::optional<Error>& Area::walk_error() const { return state_->walk_error; }

void Area::set_mail_type(MailType type) {
  // The cast carries the bare number across, so MailType and AreaKind must give the same number to
  // the same meaning; reordering one of them alone changes what is set.
  state_->engine->set_area_kind(static_cast<AreaKind>(static_cast<uint8_t>(type)));
}

// ---- Walks ----

struct MessageRange::Walker {
  std::unique_ptr<Cursor> cursor;
  StoredText stored;
  TextParts parts;
  // Key of the last message handed out: the place to return to after a change, and the mark that
  // later keys must pass.
  int64_t last_key = 0;
  // The value of State::changes when the cursor was last placed by key; a difference tells
  // advance() to seek again.
  uint64_t changes_seen = 0;
};

MessageRange::MessageRange(Area* area, Walk walk)
    : area_(area), walk_(walk), walker_(std::make_unique<Walker>()) {}
// An iterator holds the address of its range, so a range must not be moved while iterators on it
// are in use.
MessageRange::MessageRange(MessageRange&&) noexcept = default;
MessageRange& MessageRange::operator=(MessageRange&&) noexcept = default;
MessageRange::~MessageRange() = default;

// The range keeps a pointer to this Area, which must stay where it is, and open, until the walk is
// over.
MessageRange Area::messages(Walk walk) { return MessageRange(this, walk); }

// A view into the walk's buffer, which the next step fills again; it is there even when copy_text
// is off and the message's text is empty.
std::string_view MessageRange::iterator::body() const { return range_->walker_->parts.body; }

MessageRange::iterator MessageRange::begin() {
  // A range is walked once: a later begin() gives the present place, not a new start.
  if (started_) return iterator(this);
  started_ = true;
  done_ = false;
  error_.reset();
  area_->state_->walk_error.reset();
  Walker& w = *walker_;
  w.cursor = area_->state_->engine->cursor();
  w.changes_seen = area_->state_->changes;
  const bool backward = walk_.order == Order::newest_first;
  if (backward) {
    // Without a starting key the walk begins at the top, as no key is above INT64_MAX.
    w.cursor->seek_back(walk_.from.value_or(INT64_MAX));
  } else {
    // Keys start at 1, so a lower starting key is raised to it.
    w.cursor->seek(std::max<int64_t>(walk_.from.value_or(1), 1));
  }
  // Passes over deleted messages until the first live one.
  for (; w.cursor->valid(); backward ? w.cursor->prev() : w.cursor->next()) {
    if (read_message(*w.cursor, walk_.copy_text, &w.stored, &w.parts, &current_)) {
      w.last_key = current_.stored_number;
      return iterator(this);
    }
  }
  done_ = true;
  // A cursor stops being valid both at the end and on a failure; its status tells which it was.
  if (!w.cursor->status().ok()) {
    error_ = area_->state_->error(w.cursor->status());
    area_->state_->walk_error = error_;
  }
  return iterator(this);
}

void MessageRange::advance() {
  if (done_) return;
  Walker& w = *walker_;
  Cursor& cursor = *w.cursor;
  const bool backward = walk_.order == Order::newest_first;
  // Unequal is all that matters here, not by how much the counter grew.
  if (w.changes_seen != area_->state_->changes) {
    // The area changed under the walk: its place is found again by key,
    // so that nothing is skipped or met twice whatever moved.
    w.changes_seen = area_->state_->changes;
    if (backward) {
      cursor.seek_back(w.last_key - 1);
    } else {
      // After key 7 a forward walk goes on from 8 and a backward one from 6, so message 7 itself
      // may have been removed in the meantime.
      cursor.seek(w.last_key + 1);
    }
  } else if (backward) {
    cursor.prev();
  } else {
    cursor.next();
  }
  for (; cursor.valid(); backward ? cursor.prev() : cursor.next()) {
    const int64_t key = cursor.header().key;
    // After key 7 a forward walk stops at a key of 7 or less, a backward one at 7 or more. Deleted
    // messages are tested too, since this comes before they are skipped.
    if (backward ? key >= w.last_key : key <= w.last_key) {
      // A walk whose keys stop going its way is a damaged base going round.
      error_ = area_->state_->error(kErrorNoSuchMessage);
      break;
    }
    if (read_message(cursor, walk_.copy_text, &w.stored, &w.parts, &current_)) {
      w.last_key = current_.stored_number;
      return;
    }
  }
  // An error found in the loop is kept; the cursor's status counts only when there is none.
  if (!error_ && !cursor.status().ok()) error_ = area_->state_->error(cursor.status());
  area_->state_->walk_error = error_;
  done_ = true;
}

// ---- Queries ----

Result<Message> Area::message(int64_t key) {
  std::unique_ptr<Cursor> cursor = state_->engine->cursor();
  Message found;
  // A key below 1, one that no message has and that of a deleted message all give the same error.
  if (!seek_key(*cursor, key) || !read_message(*cursor, &found)) return state_->error(kErrorNoSuchMessage);
  return found;
}

Result<int64_t> Area::count() {
  int64_t live = 0;
  std::unique_ptr<Cursor> cursor = state_->engine->cursor();
  int64_t previous = 0;
  for (cursor->seek(1); cursor->valid(); cursor->next()) {
    // Keys must rise at each step, or a chain that runs in a circle would be counted without end.
    // As `previous` starts at 0, a first key below 1 is refused as well.
    if (cursor->header().key <= previous) return state_->error(kErrorNoSuchMessage);
    previous = cursor->header().key;
    if (!cursor->header().deleted) ++live;
  }
  if (!cursor->status().ok()) return state_->error(cursor->status());
  return live;
}

Result<int64_t> Area::highest() {
  std::unique_ptr<Cursor> cursor = state_->engine->cursor();
  // Read from the top down, so the first live message is the answer and deleted ones above it are
  // passed over. An area without live messages gives 0.
  for (cursor->seek_back(INT64_MAX); cursor->valid(); cursor->prev()) {
    if (!cursor->header().deleted) return cursor->header().key;
  }
  if (!cursor->status().ok()) return state_->error(cursor->status());
  return int64_t{0};
}

Result<std::optional<Message>> Area::find_msgid(std::string_view msgid) {
  // Through the format's own hashes where it keeps them: only candidates
  // are read, and each is compared as the walk below compares.
  if (std::unique_ptr<Cursor> found = state_->engine->find_msgid(std::string(msgid))) {
    for (; found->valid(); found->next()) {
      Message message;
      // A candidate may merely share the hash, so its own MSGID line decides.
      if (read_message(*found, &message) && message.control("MSGID") == msgid) {
        return std::optional<Message>(std::move(message));
      }
    }
    if (!found->status().ok()) return state_->error(found->status());
    // With candidates used up and no failure, the answer is "none"; the slower walk is not tried
    // as well.
    return std::optional<Message>();
  }
  // Only the control lines are compared, so the bodies are not copied; the message that matches is
  // read again, whole, by its key. Being a walk of this Area, it also replaces what walk_error()
  // held.
  for (const Message& message : messages(Walk{.copy_text = false})) {
    if (message.control("MSGID") == msgid) {
      Result<Message> whole = this->message(message.stored_number);
      if (!whole) return whole.error();
      return std::optional<Message>(std::move(whole).value());
    }
  }
  // The loop ends in the same way on a failure as at the end, so the error has to be asked for, or
  // a damaged base would pass for "not found".
  if (state_->walk_error) return *state_->walk_error;
  return std::optional<Message>();
}

Result<int64_t> Area::last_read(int32_t user) {
  MessageKey key = 0;
  // The key starts as 0.
  if (Status status = state_->engine->last_read(user, &key); !status.ok()) return state_->error(status);
  return key;
}

Result<void> Area::set_last_read(int32_t user, int64_t key) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  if (Status status = state_->engine->set_last_read(user, key); !status.ok()) {
    return state_->error(status);
  }
  return {};
}

Result<CheckReport> Area::check() {
  // The survey is given the area path, not the open engine.
  std::unique_ptr<BaseSurvey> survey = state_->format->survey_base(state_->area_path);
  if (survey == nullptr) return state_->error(kErrorNoMemory);
  Findings findings;
  // Damage it finds is a successful result with entries in the report; this function returns an
  // error only when there is no survey object.
  survey->check(findings);
  CheckReport report;
  for (const std::string& line : findings.problems()) {
    report.problems.push_back(finding_of(Finding::Kind::problem, line));
  }
  for (const std::string& line : findings.warnings()) {
    report.warnings.push_back(finding_of(Finding::Kind::warning, line));
  }
  return report;
}

// ---- Changes ----

Result<int64_t> Area::append(const Message& message) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  Engine& engine = *state_->engine;
  EngineLockHold lock(engine);
  // Without the lock nothing is written and the change counter stays as it was.
  if (!lock.status().ok()) return state_->error(lock.status());
  MessageKey key = 0;
  // Raised before the engine is asked, so a walk finds its place again even when the append fails
  // partway.
  ++state_->changes;
  if (Status stored = engine.append(value_of(message), &key); !stored.ok()) return state_->error(stored);
  return key;
}

Result<void> Area::update(int64_t key, const Change& change) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  // Refused before the lock is taken. The name of the field goes where an error otherwise has its
  // path, so describe() ends in ": text".
  if (change.text) return Error(state_->format->letter, kErrorCannotChange, "text");
  if (change.control_lines) return Error(state_->format->letter, kErrorCannotChange, "control_lines");
  HeaderChange header_change;
  header_change.set = change.set;
  header_change.clear = change.clear;
  header_change.subject = change.subject;
  header_change.to = change.to;
  Engine& engine = *state_->engine;
  EngineLockHold lock(engine);
  if (!lock.status().ok()) return state_->error(lock.status());
  ++state_->changes;
  if (Status updated = engine.update(key, header_change); !updated.ok()) {
    // An engine answers kInvalid for a change it cannot make in place; the path of its status is
    // passed on in the same position as the field names above.
    if (updated.code() == StatusCode::kInvalid) {
      return Error(state_->format->letter, kErrorCannotChange, updated.path());
    }
    return state_->message_error(updated);
  }
  return {};
}

Result<void> Area::remove(int64_t key) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  Engine& engine = *state_->engine;
  EngineLockHold lock(engine);
  if (!lock.status().ok()) return state_->error(lock.status());
  ++state_->changes;
  // A key the engine does not find comes back as kErrorNoSuchMessage.
  if (Status removed = engine.remove(key); !removed.ok()) return state_->message_error(removed);
  return {};
}

// ---- Writer ----

struct Writer::Batch {
  // Not owned: the Area must stay where it is and outlive the writer.
  Area* area = nullptr;
  std::vector<MessageValue> messages;
  // True from the lock until commit(); it also tells append() and commit() whether the writer can
  // still be used.
  bool locked = false;

  // A writer dropped without commit() stores nothing: its messages were only queued, so releasing
  // the lock is enough.
  ~Batch() {
    if (locked) (void)area->state_->engine->unlock();
  }
};

Writer::Writer(std::unique_ptr<Batch> batch) : batch_(std::move(batch)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Area::writer() {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  // Made before the lock is taken, so that running out of memory here cannot leave the engine
  // locked. If locking fails, `locked` is still false and the destructor releases nothing.
  auto batch = std::make_unique<Writer::Batch>();
  batch->area = this;
  if (Status locked = state_->engine->lock(); !locked.ok()) return state_->error(locked);
  batch->locked = true;
  return Writer(std::move(batch));
}

Result<void> Writer::append(const Message& message) {
  if (!batch_ || !batch_->locked) return Error(0, kErrorNotKept, "the writer was committed already");
  // Converted at once: the caller may reuse the message, and one that is not dated gets the time
  // of this call, not that of commit().
  batch_->messages.push_back(value_of(message));
  return {};
}

Result<std::vector<int64_t>> Writer::commit() {
  if (!batch_ || !batch_->locked) return Error(0, kErrorNotKept, "the writer was committed already");
  Area::State& state = *batch_->area->state_;
  std::vector<int64_t> keys;
  std::optional<Error> failed;
  // Raised once for the whole batch, before the first append.
  ++state.changes;
  for (const MessageValue& value : batch_->messages) {
    MessageKey key = 0;
    if (Status stored = state.engine->append(value, &key); !stored.ok()) {
      failed = state.error(stored);
      // The first failure ends the batch. Messages appended before it stay in the base, the rest
      // are dropped, and the caller gets the error in place of the keys.
      break;
    }
    keys.push_back(key);
  }
  batch_->messages.clear();
  // Cleared before unlocking, so the destructor does not unlock a second time, even if this unlock
  // fails.
  batch_->locked = false;
  const Status unlocked = state.engine->unlock();
  // A failed append is told before a failed unlock, being the earlier cause.
  if (failed) return *failed;
  if (!unlocked.ok()) return state.error(unlocked);
  // The keys stand in the order in which the messages were queued.
  return keys;
}

}  // namespace morvalen
