// SPDX-License-Identifier: MIT
// The facade of morvalen/morvalen.h on top of the area opener, the format
// catalog and the MessageBase operations.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <new>

#include "morvalen/morvalen.h"
#include "msgbase/areas/area.h"
#include "msgbase/core/error_text.h"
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

// ---- Attributes ----

struct AttributeOps {
  Attribute attribute;
  const char* name;
  bool (MessageBase::*get)();
  void (MessageBase::*set)(bool);
};

const std::array<AttributeOps, kAttributeCount>& attribute_ops() {
  static const std::array<AttributeOps, kAttributeCount> table = {{
      {Attribute::local, "local", &MessageBase::is_local, &MessageBase::set_local},
      {Attribute::received, "received", &MessageBase::is_received, &MessageBase::set_received},
      {Attribute::private_, "private", &MessageBase::is_private, &MessageBase::set_private},
      {Attribute::crash, "crash", &MessageBase::is_crash, &MessageBase::set_crash},
      {Attribute::kill_sent, "kill-sent", &MessageBase::is_kill_sent, &MessageBase::set_kill_sent},
      {Attribute::sent, "sent", &MessageBase::is_sent, &MessageBase::set_sent},
      {Attribute::file_attach, "file-attach", &MessageBase::is_file_attach,
       &MessageBase::set_file_attach},
      {Attribute::receipt_request, "receipt-request", &MessageBase::is_receipt_request,
       &MessageBase::set_receipt_request},
      {Attribute::audit_request, "audit-request", &MessageBase::is_audit_request,
       &MessageBase::set_audit_request},
      {Attribute::is_receipt, "is-receipt", &MessageBase::is_receipt,
       &MessageBase::set_is_receipt},
      {Attribute::file_request, "file-request", &MessageBase::is_file_request,
       &MessageBase::set_file_request},
      {Attribute::echoed, "echoed", &MessageBase::is_echoed, &MessageBase::set_echoed},
  }};
  return table;
}

Attributes read_attributes(MessageBase& base) {
  Attributes attributes;
  for (const AttributeOps& op : attribute_ops()) attributes.set(op.attribute, (base.*op.get)());
  return attributes;
}

// ---- Dates ----

int digits_at(const std::string& text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = i < text.size() ? text[i] : '0';
    if (c == ' ') c = '0';  // JAM writes a one-digit hour with a space
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "MM-DD-YY" and "HH:MM" or "HH:MM:SS" as the formats give them. Two-digit
// years are windowed the way FidoNet software does: 80 to 99 are 19xx.
DateTime written_date_time(const std::string& date, const std::string& time) {
  DateTime when;
  const int month = digits_at(date, 0, 2), day = digits_at(date, 3, 2), year = digits_at(date, 6, 2);
  if (month >= 0 && day >= 0 && year >= 0 && date.size() >= 8) {
    when.month = static_cast<uint16_t>(month);
    when.day = static_cast<uint16_t>(day);
    when.year = static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year);
  }
  const int hour = digits_at(time, 0, 2), minute = digits_at(time, 3, 2);
  if (hour >= 0 && minute >= 0 && time.size() >= 5) {
    when.hour = static_cast<uint16_t>(hour);
    when.minute = static_cast<uint16_t>(minute);
    if (time.size() >= 8 && digits_at(time, 6, 2) >= 0) {
      when.second = static_cast<uint16_t>(digits_at(time, 6, 2));
    }
  }
  return when;
}

std::string two_digits(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

// ---- Text ----

bool ends_line(uint8_t c) {
  return c == kCarriageReturn || c == kLineFeed || c == kSoftLineEnd || c == 0;
}

// The text without its control lines: a line (after the start or any line
// end, as MessageBase::get_control_lines counts them) that begins with 0x01
// goes together with the line end that closes it, a CR LF pair as one.
std::string without_control_lines(const std::string& text) {
  std::string body;
  body.reserve(text.size());
  size_t i = 0;
  bool at_line_start = true;
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (at_line_start && c == kControlLineMark) {
      while (i < text.size() && !ends_line(static_cast<uint8_t>(text[i]))) ++i;
      if (i < text.size()) {
        const bool cr = static_cast<uint8_t>(text[i]) == kCarriageReturn;
        ++i;
        if (cr && i < text.size() && static_cast<uint8_t>(text[i]) == kLineFeed) ++i;
      }
      continue;  // still at the start of a line
    }
    body.push_back(static_cast<char>(c));
    at_line_start = ends_line(c);
    ++i;
  }
  return body;
}

// Past the longest text a format writes (Hudson: 65535 blocks of 255
// characters): a damaged base whose text never ends must not hold a reader.
constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;

std::string read_text_bytes(MessageBase& base, bool* cut) {
  base.start_text();
  std::string text;
  uint8_t block[4096];
  *cut = false;
  for (;;) {
    if (text.size() >= kMaxTextBytes) {
      *cut = !base.end_of_text();
      break;
    }
    const size_t n = base.get_text_block(block, std::min(sizeof block, kMaxTextBytes - text.size()));
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(block), n);
  }
  // The read that finds nothing left gives a 0 and ends the text; a format
  // may deliver that 0 in its blocks.
  if (!text.empty() && text.back() == 0 && base.end_of_text()) text.pop_back();
  return text;
}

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

Error::Error(char letter, uint16_t number_in, std::string path_in)
    : number(number_in), path(posix_spelling(std::move(path_in))), letter_(letter) {
  const MessageFormat* f = letter == 0 ? nullptr : format_for_letter(letter);
  if (f != nullptr) format = f->name;
  message_ = text_of(f, number);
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

std::string_view attribute_name(Attribute attribute) {
  for (const AttributeOps& op : attribute_ops()) {
    if (op.attribute == attribute) return op.name;
  }
  return {};
}

std::optional<Attribute> attribute_named(std::string_view name) {
  for (const AttributeOps& op : attribute_ops()) {
    if (name == op.name) return op.attribute;
  }
  return std::nullopt;
}

std::string to_string(Attributes attributes) {
  std::string text;
  for (const AttributeOps& op : attribute_ops()) {
    if (!attributes.has(op.attribute)) continue;
    if (!text.empty()) text += ',';
    text += op.name;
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
  AreaHandle base;
  uint8_t mail_type = kMailLocal;
  std::optional<Error> walk_error;

  Error error(uint16_t number) const {
    return Error(format->letter, number, main_path(*format, area_path));
  }
};

Area::Area(std::unique_ptr<State> state) : state_(std::move(state)) {}
Area::Area(Area&& other) noexcept = default;
Area& Area::operator=(Area&& other) noexcept = default;
Area::~Area() {
  if (!state_ || !state_->base) return;
  ReadOnlyFileAccess read_only(state_->access == Access::read_only);
  close_area(state_->base);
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
  ReadOnlyFileAccess read_only(access == Access::read_only);
  if (!make_area_base(area_id, state->base)) return state->error(kErrorNoMemory);
  if (uint16_t error = state->base->open_base(); error != 0) {
    dispose_area_base(state->base);
    return state->error(error);
  }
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
    MessageBase& base = there->base();
    base.seek_first(1);
    if (!base.seek_found() && base.count_messages() == 0) return there;
    return Error(format->letter, platform::kFileExists, main_path(*format, path));
  }
  for (const std::string& dir : format->base_directories(path)) {
    if (!dir.empty() && !platform::directory_exists(dir)) {
      return Error(format->letter, platform::kPathNotFound, dir);
    }
  }
  AreaHandle base;
  if (!make_area_base(area_id, base)) return Error(format->letter, kErrorNoMemory, area_id);
  const uint16_t error = base->create_base(0, 0);  // no purge limits: every message stays
  dispose_area_base(base);
  if (error != 0) return Error(format->letter, error, main_path(*format, path));
  return open(area_id, Access::read_write);
}

const std::string& Area::id() const { return state_->id; }
Access Area::access() const { return state_->access; }
std::string_view Area::format_name() const { return state_->format->name; }
MessageBase& Area::base() { return *state_->base; }

std::optional<Error> Area::close() {
  if (!state_->base) return std::nullopt;
  ReadOnlyFileAccess read_only(state_->access == Access::read_only);
  const uint16_t error = state_->base->close_base();
  dispose_area_base(state_->base);
  if (error != 0) return state_->error(error);
  return std::nullopt;
}
const std::optional<Error>& Area::walk_error() const { return state_->walk_error; }
void Area::set_mail_type(MailType type) { state_->mail_type = static_cast<uint8_t>(type); }

// Reads the current message (after a seek) into `message`; false when it is
// deleted.
bool Area::read_current(Message* message) {
  MessageBase& base = *state_->base;
  base.read_header();
  if (base.is_deleted()) return false;
  message->number = base.get_message_number();
  message->stored_number = base.get_stored_number();
  message->from = base.get_from();
  message->to = base.get_to();
  message->subject = base.get_subject();
  base.get_orig_address(message->orig);
  base.get_dest_address(message->dest);
  message->written = written_date_time(base.get_date(), base.get_time());
  message->arrived.reset();
  if (DateTime arrived; base.get_arrived(&arrived)) message->arrived = arrived;
  message->reply_to = base.get_reply_to();
  message->next_reply = base.get_next_reply();
  message->attributes = read_attributes(base);
  message->control_lines = base.get_control_lines();
  bool cut = false;
  message->text = without_control_lines(read_text_bytes(base, &cut));
  message->text_incomplete = cut || base.text_incomplete();
  return true;
}

MessageRange Area::messages() { return MessageRange(this); }

MessageRange::iterator MessageRange::begin() {
  if (!started_) {
    ReadOnlyFileAccess read_only(area_->state_->access == Access::read_only);
    started_ = true;
    done_ = false;
    previous_stored_ = INT64_MIN;
    area_->state_->walk_error.reset();
    area_->state_->base->seek_first(1);
    advance();
  }
  return iterator(this);
}

void MessageRange::advance() {
  MessageBase& base = *area_->state_->base;
  if (done_) return;
  ReadOnlyFileAccess read_only(area_->state_->access == Access::read_only);
  // The first call stands on the message seek_first chose; every later one
  // moves on from the message delivered last.
  if (previous_stored_ != INT64_MIN) base.seek_next();
  for (; base.seek_found(); base.seek_next()) {
    const bool live = area_->read_current(&current_);
    const int32_t stored = base.get_stored_number();
    if (stored <= previous_stored_) {
      // A damaged base whose numbers go round would be walked for ever.
      area_->state_->walk_error = area_->state_->error(kErrorNoSuchMessage);
      break;
    }
    previous_stored_ = stored;
    if (live) return;
  }
  done_ = true;
}

namespace {

// Holds the format's base lock for one change, where the format has one.
class BaseLock {
 public:
  BaseLock(MessageBase& base, bool format_locks) : base_(base) {
    held_ = format_locks && base_.lock_base();
    failed_ = format_locks && !held_;
  }
  ~BaseLock() {
    if (held_) base_.unlock_base();
  }
  bool failed() const { return failed_; }

 private:
  MessageBase& base_;
  bool held_ = false;
  bool failed_ = false;
};

}  // namespace

Result<Message> Area::message(int32_t number) {
  ReadOnlyFileAccess read_only(state_->access == Access::read_only);
  Message found;
  if (!seek_shown_number(*state_->base, number) || !read_current(&found)) {
    return state_->error(kErrorNoSuchMessage);
  }
  return found;
}

Result<int32_t> Area::append(const Message& message) {
  if (state_->access != Access::read_write) return state_->error(kErrorReadOnlyArea);
  MessageBase& base = *state_->base;
  BaseLock lock(base, state_->format->base_lock);
  if (lock.failed()) return state_->error(platform::kAccessDenied);
  base.start_new_message();
  base.set_mail_type(state_->mail_type);
  // Some formats write the addresses' zones and points as control lines
  // into the text, so the addresses come before any text.
  base.set_dest_address(message.dest);
  base.set_orig_address(message.orig);
  base.set_from(message.from);
  base.set_to(message.to);
  base.set_subject(message.subject);
  DateTime when = message.written;
  if (when.year == 0) {
    platform::LocalTime now = platform::local_now();
    when = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  base.set_date(two_digits(when.month) + "-" + two_digits(when.day) + "-" + two_digits(when.year));
  base.set_time(two_digits(when.hour) + ":" + two_digits(when.minute));
  if (message.reply_to != 0) base.set_reply_to(message.reply_to);
  if (message.next_reply != 0) base.set_next_reply(message.next_reply);
  for (const AttributeOps& op : attribute_ops()) {
    if (message.attributes.has(op.attribute)) (base.*op.set)(true);
  }
  for (const std::string& line : message.control_lines) {
    base.put_kludge(std::string(1, static_cast<char>(kControlLineMark)) + line);
  }
  base.put_string(message.text);
  if (uint16_t error = base.write_message(); error != 0) return state_->error(error);
  // Under the base lock the highest number is the one just stored. The
  // formats without one (Ezycom, *.MSG) stand on the message they have just
  // stored, found while they still held other writers out.
  const int32_t stored =
      state_->format->base_lock ? base.get_highest_number() : base.get_stored_number();
  return seek_stored_number(base, stored) ? base.get_message_number() : stored;
}

Result<int32_t> Area::update(int32_t number, Attributes attributes) {
  if (state_->access != Access::read_write) return state_->error(kErrorReadOnlyArea);
  MessageBase& base = *state_->base;
  BaseLock lock(base, state_->format->base_lock);
  if (lock.failed()) return state_->error(platform::kAccessDenied);
  if (!seek_shown_number(base, number) || base.is_deleted()) return state_->error(kErrorNoSuchMessage);
  const int32_t stored = base.get_stored_number();
  const Attributes before = read_attributes(base);
  if (before == attributes) return number;
  // Only what changes is set: a format with no room for an attribute
  // (JAM's is-receipt, say) must not fail an update that leaves it alone.
  for (const AttributeOps& op : attribute_ops()) {
    if (before.has(op.attribute) != attributes.has(op.attribute)) {
      (base.*op.set)(attributes.has(op.attribute));
    }
  }
  base.rewrite_header();
  // rewrite_header has no result: read the header again to see what stuck.
  if (!seek_stored_number(base, stored) || read_attributes(base) != attributes) {
    return state_->error(kErrorNotKept);
  }
  return number;
}

Result<int32_t> Area::remove(int32_t number) {
  if (state_->access != Access::read_write) return state_->error(kErrorReadOnlyArea);
  MessageBase& base = *state_->base;
  BaseLock lock(base, state_->format->base_lock);
  if (lock.failed()) return state_->error(platform::kAccessDenied);
  if (!seek_shown_number(base, number) || base.is_deleted()) return state_->error(kErrorNoSuchMessage);
  const int32_t stored = base.get_stored_number();
  base.delete_message();
  if (seek_stored_number(base, stored) && !base.is_deleted()) return state_->error(kErrorNotKept);
  return number;
}

}  // namespace morvalen
