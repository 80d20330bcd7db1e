// SPDX-License-Identifier: MIT
// The facade of morvalen/morvalen.h on top of the format catalog and each
// format's engine.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <new>

#include "morvalen/morvalen.h"
#include "msgbase/areas/interface_engine.h"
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
    case kErrorNoMemory: return "not enough memory";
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
    default: return Status::from_number(number, 0).code();
  }
}

std::string text_of(const MessageFormat* format, uint16_t number) {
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
  const char* name() const noexcept override { return name_.c_str(); }
  std::string message(int value) const override {
    if (value < 0 || value > 0xFFFF) return kUnknownErrorText;
    return text_of(format_, static_cast<uint16_t>(value));
  }
  // A number the formats share stands for the std::errc of its kind, so
  // that `error.code() == std::errc::permission_denied` works; a format's
  // own numbers name damage and conditions POSIX has no word for.
  std::error_condition default_error_condition(int value) const noexcept override {
    if (value < 0 || value > 0xFFFF) return std::error_condition(value, *this);
    const std::errc errc = errc_of(kind_of_number(static_cast<uint16_t>(value)));
    return errc == std::errc{} ? std::error_condition(value, *this) : std::make_error_condition(errc);
  }

 private:
  const MessageFormat* format_;
  std::string name_;
};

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
    if (&formats[i] == format) return *categories[i];
  }
  return shared;
}

// ---- Text ----

// The file a failure is told against: the base's main file, or for a base
// that is a directory (*.MSG) the directory.
std::string main_path(const MessageFormat& format, const std::string& area_path) {
  std::vector<std::string> names = format.base_file_names(area_path);
  if (format.letter == 'F' || names.empty()) {
    std::vector<std::string> dirs = format.base_directories(area_path);
    return dirs.empty() ? area_path : dirs.front();
  }
  return names.front();
}

// A missing base: the first of its directories that is missing (DOS 3,
// path not found), else its main file (DOS 2, file not found).
Error missing_base_error(const MessageFormat& format, const std::string& area_path) {
  for (const std::string& dir : format.base_directories(area_path)) {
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
  const MessageFormat* f = letter == 0 ? nullptr : format_for_letter(letter);
  if (f != nullptr) format = f->name;
  message_ = text_of(f, number);
  kind_ = static_cast<uint8_t>(system_error != 0 ? Status::from_number(number, system_error).code()
                                                 : kind_of_number(number));
}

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

const std::error_category& error_category() { return category_of(nullptr); }

BadResultAccess::BadResultAccess(const Error& error)
    : std::logic_error("Result holds an error: " + error.describe()), error_(error) {}

// ---- Attributes and addresses ----

std::string_view attribute_name(Attribute attribute) { return attribute_text(attribute); }

std::optional<Attribute> attribute_named(std::string_view name) {
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const Attribute attribute = static_cast<Attribute>(i);
    if (name == attribute_text(attribute)) return attribute;
  }
  return std::nullopt;
}

std::string to_string(Attributes attributes) {
  std::string text;
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const Attribute attribute = static_cast<Attribute>(i);
    if (!attributes.has(attribute)) continue;
    if (!text.empty()) text += ',';
    text += attribute_text(attribute);
  }
  return text;
}

std::string to_string(const NetAddress& address) { return address_to_text(address); }

// ---- Area ----

struct Area::State {
  std::string id;
  Access access = Access::read_only;
  const MessageFormat* format = nullptr;
  std::string area_path;
  std::unique_ptr<Engine> engine;
  // The interface's operations over the engine, made when base() is first
  // asked for.
  std::unique_ptr<EngineBase> interface_base;
  bool open = false;
  std::optional<Error> walk_error;

  bool read_only() const { return access == Access::read_only; }
  Error error(uint16_t number) const {
    return Error(format->letter, number, main_path(*format, area_path));
  }
  Error error(const Status& status) const {
    std::string where = status.path().empty() || status.path() == area_path
                            ? main_path(*format, area_path)
                            : status.path();
    return Error(format->letter, status.number(), where, status.system_error());
  }
};

namespace {

// The public message of a header and a read text.
void fill_message(const Header& header, const StoredText& stored, Message* message) {
  message->number = static_cast<int32_t>(header.shown);
  message->stored_number = static_cast<int32_t>(header.key);
  message->from = header.from;
  message->to = header.to;
  message->subject = header.subject;
  message->orig = header.orig;
  message->dest = header.dest;
  message->written = header.written;
  message->arrived = header.arrived;
  message->reply_to = static_cast<int32_t>(header.reply_to);
  message->next_reply = static_cast<int32_t>(header.next_reply);
  message->attributes = header.attributes;
  TextParts parts;
  split_text(stored.bytes, stored.apart, &parts);
  message->control_lines = std::move(parts.control_lines);
  message->text.assign(parts.body);
  message->trailer = std::move(parts.trailer);
  message->text_incomplete = stored.incomplete;
}

// Reads the message the cursor stands on; false when it is deleted.
bool read_message(Cursor& cursor, Message* message) {
  const Header& header = cursor.header();
  if (header.deleted) return false;
  StoredText stored;
  if (!cursor.read_text(&stored).ok()) stored.incomplete = true;
  fill_message(header, stored, message);
  return true;
}

// Stands `cursor` on the live message shown as `number`.
bool seek_shown(Cursor& cursor, int32_t number) {
  if (number <= 0) return false;
  // The shown number is the key in every format but Squish: try it first.
  cursor.seek(number);
  if (cursor.valid() && cursor.header().shown == number && !cursor.header().deleted) return true;
  for (cursor.seek(1); cursor.valid(); cursor.next()) {
    if (cursor.header().shown == number && !cursor.header().deleted) return true;
  }
  return false;
}

// Holds the base lock for one change.
class ChangeLock {
 public:
  explicit ChangeLock(Engine& engine) : engine_(engine), status_(engine.lock()) {}
  ~ChangeLock() {
    if (status_.ok()) engine_.unlock();
  }
  const Status& status() const { return status_; }

 private:
  Engine& engine_;
  Status status_;
};

}  // namespace

Area::Area(std::unique_ptr<State> state) : state_(std::move(state)) {}
Area::Area(Area&& other) noexcept = default;
Area& Area::operator=(Area&& other) noexcept = default;
Area::~Area() {
  if (!state_ || !state_->open) return;
  state_->interface_base.reset();
  state_->engine->close();
}

Result<Area> Area::open(const std::string& area_id, Access access) {
  const MessageFormat* format = format_of_area(area_id);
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
    if (!there) return there;
    Engine& engine = *there->state_->engine;
    std::unique_ptr<Cursor> cursor = engine.cursor();
    cursor->seek(1);
    if (!cursor->valid() && engine.count() == 0) return there;
    return Error(format->letter, platform::kFileExists, main_path(*format, path));
  }
  for (const std::string& dir : format->base_directories(path)) {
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
  engine.reset();
  return open(area_id, Access::read_write);
}

const std::string& Area::id() const { return state_->id; }
Access Area::access() const { return state_->access; }
std::string_view Area::format_name() const { return state_->format->name; }

MessageBase& Area::base() {
  if (auto* through_interface = dynamic_cast<InterfaceEngine*>(state_->engine.get())) {
    return through_interface->interface_base();
  }
  if (!state_->interface_base) state_->interface_base = std::make_unique<EngineBase>(*state_->engine);
  return *state_->interface_base;
}

std::optional<Error> Area::close() {
  if (!state_->open) return std::nullopt;
  state_->interface_base.reset();
  state_->open = false;
  const Status closed = state_->engine->close();
  if (!closed.ok()) return state_->error(closed);
  return std::nullopt;
}

const std::optional<Error>& Area::walk_error() const { return state_->walk_error; }

void Area::set_mail_type(MailType type) {
  state_->engine->set_area_kind(static_cast<AreaKind>(static_cast<uint8_t>(type)));
}

// ---- Walks ----

struct MessageRange::Walk {
  std::unique_ptr<Cursor> cursor;
};

MessageRange::MessageRange(Area* area) : area_(area), walk_(std::make_unique<Walk>()) {}
MessageRange::MessageRange(MessageRange&&) noexcept = default;
MessageRange& MessageRange::operator=(MessageRange&&) noexcept = default;
MessageRange::~MessageRange() = default;

MessageRange Area::messages() { return MessageRange(this); }

MessageRange::iterator MessageRange::begin() {
  if (!started_) {
    started_ = true;
    done_ = false;
    area_->state_->walk_error.reset();
    walk_->cursor = area_->state_->engine->cursor();
    walk_->cursor->seek(1);
    if (walk_->cursor->valid() && read_message(*walk_->cursor, &current_)) return iterator(this);
    advance();
  }
  return iterator(this);
}

void MessageRange::advance() {
  if (done_) return;
  Cursor& cursor = *walk_->cursor;
  for (cursor.next(); cursor.valid(); cursor.next()) {
    if (read_message(cursor, &current_)) return;
  }
  if (!cursor.status().ok()) {
    // A damaged base whose numbers go round would be walked for ever.
    area_->state_->walk_error = area_->state_->error(kErrorNoSuchMessage);
  }
  done_ = true;
}

Result<Message> Area::message(int32_t number) {
  std::unique_ptr<Cursor> cursor = state_->engine->cursor();
  Message found;
  if (!seek_shown(*cursor, number) || !read_message(*cursor, &found)) {
    return state_->error(kErrorNoSuchMessage);
  }
  return found;
}

// ---- Changes ----

Result<int32_t> Area::append(const Message& message) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  MessageValue value;
  Header& h = value.header;
  h.from = message.from;
  h.to = message.to;
  h.subject = message.subject;
  h.orig = message.orig;
  h.dest = message.dest;
  h.written = message.written;
  if (h.written.year == 0) {
    const platform::LocalTime now = platform::local_now();
    h.written = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  h.reply_to = message.reply_to;
  h.next_reply = message.next_reply;
  h.attributes = message.attributes;
  for (const std::string& line : message.control_lines) {
    (is_trailer_line(line) ? value.trailer : value.control_lines).push_back(line);
  }
  value.trailer.insert(value.trailer.end(), message.trailer.begin(), message.trailer.end());
  value.body = message.text;
  Engine& engine = *state_->engine;
  ChangeLock lock(engine);
  if (!lock.status().ok()) return state_->error(lock.status());
  MessageKey key = 0;
  if (Status stored = engine.append(value, &key); !stored.ok()) return state_->error(stored);
  std::unique_ptr<Cursor> cursor = engine.cursor();
  cursor->seek(key);
  if (cursor->valid() && cursor->header().key == key) return static_cast<int32_t>(cursor->header().shown);
  return static_cast<int32_t>(key);
}

Result<int32_t> Area::update(int32_t number, Attributes attributes) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  Engine& engine = *state_->engine;
  ChangeLock lock(engine);
  if (!lock.status().ok()) return state_->error(lock.status());
  std::unique_ptr<Cursor> cursor = engine.cursor();
  if (!seek_shown(*cursor, number)) return state_->error(kErrorNoSuchMessage);
  HeaderChange change;
  change.set = attributes - cursor->header().attributes;
  change.clear = cursor->header().attributes - attributes;
  if (change.empty()) return number;
  const MessageKey key = cursor->header().key;
  cursor.reset();
  if (Status updated = engine.update(key, change); !updated.ok()) {
    if (updated.code() == StatusCode::kNotFound) return state_->error(kErrorNoSuchMessage);
    return state_->error(updated);
  }
  return number;
}

Result<int32_t> Area::remove(int32_t number) {
  if (state_->read_only()) return state_->error(kErrorReadOnlyArea);
  Engine& engine = *state_->engine;
  ChangeLock lock(engine);
  if (!lock.status().ok()) return state_->error(lock.status());
  std::unique_ptr<Cursor> cursor = engine.cursor();
  if (!seek_shown(*cursor, number)) return state_->error(kErrorNoSuchMessage);
  const MessageKey key = cursor->header().key;
  cursor.reset();
  if (Status removed = engine.remove(key); !removed.ok()) {
    if (removed.code() == StatusCode::kNotFound) return state_->error(kErrorNoSuchMessage);
    return state_->error(removed);
  }
  return number;
}

}  // namespace morvalen
