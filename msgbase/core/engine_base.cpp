// SPDX-License-Identifier: MIT
#include "msgbase/core/engine_base.h"

#include <algorithm>
#include <cstring>

#include "msgbase/core/date_time.h"
#include "msgbase/core/file_access.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// Compares lengths first so that the loop may index both names with one counter. Just A to Z are
// folded ('A' is 65, 65 + 32 is 'a'); bytes outside that range, accented letters among them, must
// match exactly.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Last decimal digit of the value: hour 23 is written as digit(23 / 10), '2', then digit(23), '3'.
// The remainder keeps the result a digit for larger values too.
char digit(unsigned value) { return static_cast<char>('0' + value % 10); }

}  // namespace

// Members are initialised in the order the class declares them: owned_engine_, engine_, rules_.
// That order matters, since `engine` is null after the move and rules_ is bound through engine_.
EngineBase::EngineBase(std::unique_ptr<Engine> engine)
    : owned_engine_(std::move(engine)), engine_(owned_engine_.get()), rules_(engine_->rules()) {
  reader_.end = rules_.text_end;
  // No text is loaded yet, so get_line gives an empty string until start_text has run.
  reader_.ended = true;
}

// owned_engine_ stays null here, so destroying this object leaves the engine alone.
EngineBase::EngineBase(Engine& engine) : engine_(&engine), rules_(engine.rules()) {
  reader_.end = rules_.text_end;
  reader_.ended = true;
}

EngineBase::~EngineBase() = default;

// Records the outcome for last_status() and returns its number; the callers below take 0 as
// success.
uint16_t EngineBase::keep(Status status) {
  status_ = std::move(status);
  return status_.number();
}

// ---- The base ----

void EngineBase::set_base_path(const std::string& path) { engine_->set_path(path); }

uint16_t EngineBase::open_base() {
  cursor_.reset();
  return keep(engine_->open(read_only_file_access ? OpenMode::kReadOnly : OpenMode::kReadWrite));
}

// Cursor and text view are let go before the engine closes its files. header_ is not reset, so the
// getters go on answering with the last header.
uint16_t EngineBase::close_base() {
  cursor_.reset();
  drop_text();
  interface_locked_ = false;  // closing the files gave up the lock
  return keep(engine_->close());
}

uint16_t EngineBase::create_base(uint16_t max_messages, uint16_t keep_days) {
  return keep(engine_->create(max_messages, keep_days));
}

bool EngineBase::base_exists() { return engine_->exists(); }
bool EngineBase::lock_base() {
  using SecondLock = FormatRules::SecondLock;
  // With kCounted this test is passed over and nested calls reach the engine, which counts them.
  // With kRefused the answer is false although last_error() is 0.
  if (interface_locked_ && rules_.second_lock != SecondLock::kCounted) {
    keep(Status());
    return rules_.second_lock == SecondLock::kHeld;
  }
  if (keep(engine_->lock()) != 0) return false;
  interface_locked_ = true;
  return true;
}

bool EngineBase::unlock_base() {
  if (rules_.second_lock != FormatRules::SecondLock::kCounted) {
    // One unlock for however many lock_base calls held it.
    if (!interface_locked_) return keep(Status()) == 0;
    // Cleared before the engine is asked, so the next lock_base goes to the engine again whatever
    // unlock answers. With kHeld, two lock_base calls and one unlock_base leave the engine
    // unlocked.
    interface_locked_ = false;
  }
  return keep(engine_->unlock()) == 0;
}

void EngineBase::set_mail_type(uint8_t kind) {
  // Kinds other than 1 and 2 count as local.
  area_kind_ = kind == 1 ? AreaKind::kEcho : kind == 2 ? AreaKind::kNet : AreaKind::kLocal;
  engine_->set_area_kind(area_kind_);
}

// ---- Positioning ----

Cursor& EngineBase::walk_cursor() {
  // A format's addressed-to walk covers just its own selection of messages, so it cannot serve
  // plain seeks and is replaced.
  if (cursor_ == nullptr || cursor_is_search_) {
    cursor_ = engine_->cursor();
    cursor_is_search_ = false;
  }
  // Positioning by seek_first or set_location therefore ends a generic search: a later
  // search_to_next makes a plain step. search_to_first sets the flag again after calling this.
  generic_search_ = false;
  return *cursor_;
}

void EngineBase::drop_text() {
  // The lines of stored_.apart stay, for their memory: the next read fills
  // their strings again rather than allocating them anew for every message.
  text_read_ = false;
  apart_read_ = false;
  // The view must not outlive a cursor move, which may invalidate the bytes behind it.
  stored_.bytes = {};
  stored_.incomplete = false;
  reader_.text = {};
  reader_.position = 0;
  reader_.ended = true;
}

void EngineBase::seek_first(int32_t number) {
  drop_text();
  walk_cursor().seek(number);
}

void EngineBase::seek_next() {
  drop_text();
  if (cursor_ != nullptr) cursor_->next();
}

void EngineBase::seek_prior() {
  drop_text();
  if (cursor_ != nullptr) cursor_->prev();
}

void EngineBase::set_location(int32_t location) {
  drop_text();
  Cursor& cursor = walk_cursor();
  cursor.seek(location);
  // seek may land on a later message: with keys 5 and 7 stored, location 6 lands on 7. The second
  // seek then leaves the cursor on no message, so seek_found() is false rather than a neighbour
  // passing for the one asked for.
  if (cursor.valid() && cursor.header().key != location) cursor.seek(INT64_MAX);
}

// ---- Reading ----

void EngineBase::read_header() {
  // Without a message under the cursor, header_ keeps its earlier contents; the status tells a
  // walk stopped by damage from one that simply ended.
  if (!seek_found()) {
    keep(cursor_ != nullptr ? cursor_->status() : Status());
    return;
  }
  header_ = cursor_->header();
  // The baseline rewrite_header compares with to find which fields the setters changed.
  stored_header_ = header_;
  drop_text();
  // Set before the text is started, so that an error from start_text remains the last status.
  keep(Status());
  if (rules_.header_read_starts_text) start_text();
}

void EngineBase::start_text() { load_text(false); }

void EngineBase::load_text(bool with_apart) {
  drop_text();
  last_line_wrapped = false;
  reader_.wrapped = false;
  if (!seek_found()) return;
  text_read_ = true;
  // Set before the read, so a failed read with apart lines is not tried again by
  // get_control_lines.
  apart_read_ = with_apart;
  if (Status status = with_apart ? cursor_->read_text(&stored_) : cursor_->read_bytes(&stored_);
      !status.ok()) {
    // A text that could not be read has nothing to give: it has ended.
    keep(std::move(status));
    stored_ = StoredText();
    stored_.incomplete = true;
    reader_.text = {};
    reader_.position = 0;
    reader_.ended = true;
    return;
  }
  reader_.text = stored_.bytes;
  reader_.position = 0;
  // An empty text has ended at once where the end comes with the last character; under the other
  // rule a read has to come back empty first.
  reader_.ended = rules_.text_end == DisplayLineReader::End::kWithLastCharacter &&
                  stored_.bytes.empty();
}

size_t EngineBase::get_text_block(uint8_t* buffer, size_t capacity) {
  const std::string_view text = reader_.text;
  // set_text_position may have put the position past the end; clamping makes the subtraction below
  // safe from wrapping. For 10 bytes and a capacity of 4, successive calls give 4, 4 and 2, the
  // last one also setting `ended`.
  const size_t from = std::min(reader_.position, text.size());
  size_t n = std::min(capacity, text.size() - from);
  if (n > 0) std::memcpy(buffer, text.data() + from, n);  // an empty text may have no bytes at all
  reader_.position = from + n;
  if (reader_.position >= text.size()) {
    // Nothing is left: the text has ended, as after get_char's 0.
    reader_.ended = true;
  }
  return n;
}

std::string EngineBase::get_line(uint16_t max) {
  if (reader_.ended) {
    if (rules_.line_at_end_marks_wrapped) last_line_wrapped = true;
    return {};
  }
  // The wrap flag goes into the reader and back out, so the interface's last_line_wrapped carries
  // the state from one line to the next.
  reader_.wrapped = last_line_wrapped;
  std::string line = reader_.next_line(max);
  last_line_wrapped = reader_.wrapped;
  return line;
}

void EngineBase::set_text_position(int32_t position) {
  // Going through uint32_t turns -1 into 4294967295 rather than a sign-extended 64-bit value.
  // `ended` is cleared without a look at the text, so the next read has to find the end.
  reader_.position = static_cast<size_t>(static_cast<uint32_t>(position));
  reader_.ended = false;
}

std::vector<std::string> EngineBase::get_control_lines() {
  // start_text reads without the apart lines, and stored_.apart may then still hold an earlier
  // message's; apart_read_ says whether they belong to this one. The load comes before
  // reader_.text is taken below because it replaces that view.
  if (!apart_read_ && seek_found()) load_text(true);
  std::vector<std::string> lines = apart_read_ ? stored_.apart : std::vector<std::string>();
  const std::string_view text = reader_.text;
  bool at_line_start = true;
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (at_line_start && c == static_cast<uint8_t>(kControlMark)) {
      size_t end = i + 1;
      while (end < text.size() && !ends_text_line(static_cast<uint8_t>(text[end]))) ++end;
      lines.emplace_back(text.substr(i + 1, end - i - 1));
      // Stops on the line end, not after it, so the next round handles that character and marks a
      // new line start. For 0x01, "PID: x" and a line end, `end` is 7, the line is the 6
      // characters from index 1, and the scan resumes at 7.
      i = end;
      continue;
    }
    at_line_start = ends_text_line(c);
    ++i;
  }
  // As start_text leaves it: the text from its first character.
  reader_.position = 0;
  reader_.ended = rules_.text_end == DisplayLineReader::End::kWithLastCharacter && text.empty();
  last_line_wrapped = false;
  return lines;
}

uint16_t EngineBase::get_cost() { return rules_.has_cost ? header_.cost : 0; }

std::string EngineBase::get_date() { return month_day_year_text(header_.written); }

// 09:05:07 becomes "09:05", " 9:05" or "09:05:07" by form; midnight in the spaced form is " 0:00".
std::string time_text_of(const DateTime& w, FormatRules::TimeText form) {
  std::string text = {digit(w.hour / 10), digit(w.hour), ':', digit(w.minute / 10), digit(w.minute)};
  switch (form) {
    case FormatRules::TimeText::kHourMinute: break;
    case FormatRules::TimeText::kSpacedHourMinute:
      if (text[0] == '0') text[0] = ' ';
      break;
    case FormatRules::TimeText::kWithSeconds:
      text += {':', digit(w.second / 10), digit(w.second)};
      break;
  }
  return text;
}

std::string EngineBase::get_time() { return time_text_of(header_.written, rules_.time_text); }

bool EngineBase::get_arrived(DateTime* when) {
  // `*when` is left untouched when there is no arrival time.
  if (!header_.arrived) return false;
  *when = *header_.arrived;
  return true;
}

bool EngineBase::is_echoed() {
  return rules_.has_echoed_state ? has(Attribute::echoed) : rules_.echoed_without_state;
}

// ---- Building ----

void EngineBase::start_new_message() {
  // The getters now show the message being built, while the cursor stays where it was.
  header_ = Header();
  stored_header_ = header_;
  kludges_.clear();
  body_.clear();
  if (rules_.new_message_dated_now) {
    const platform::LocalTime now = platform::local_now();
    header_.written = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
}

void EngineBase::set_cost(uint16_t cost) {
  if (rules_.has_cost) header_.cost = cost;
}

void EngineBase::set_date(const std::string& date) { parse_date_text(date, &header_.written); }
void EngineBase::set_time(const std::string& time) { parse_time_text(time, &header_.written); }

void EngineBase::set_echoed(bool on) {
  if (rules_.has_echoed_state) header_.attributes.set(Attribute::echoed, on);
}

void EngineBase::put_kludge(const std::string& s) {
  // Strips one leading mark, so a line is stored alike whether or not the caller supplied it;
  // write_message sorts these lines later.
  kludges_.push_back(!s.empty() && s[0] == kControlMark ? s.substr(1) : s);
}

// body_ and kludges_ stay filled afterwards; start_new_message is what empties them, so it must
// come before the next message is built.
uint16_t EngineBase::write_message() {
  MessageValue message;
  message.header = header_;
  message.body = body_;
  for (const std::string& line : kludges_) {
    (is_trailer_line(line) ? message.trailer : message.control_lines).push_back(line);
  }
  MessageKey key = 0;
  if (keep(engine_->append(message, &key)) != 0) return status_.number();
  // The new message becomes the current one, found by its key.
  drop_text();
  Cursor& cursor = walk_cursor();
  cursor.seek(key);
  // seek gives the first key not below `key`, so equality is checked before another message's
  // header is taken. The append has succeeded either way, hence the 0 below.
  if (cursor.valid() && cursor.header().key == key) {
    header_ = cursor.header();
    stored_header_ = header_;
  }
  return 0;
}

// ---- Changing ----

Status EngineBase::no_current_message() const {
  // A cursor that stands on no message because a pack dropped its message
  // says so.
  if (cursor_ != nullptr && !cursor_->status().ok()) return cursor_->status();
  return Status(StatusCode::kNotFound, platform::kFileNotFound);
}

void EngineBase::follow_cursor() {
  // A format whose pack renumbers moves the cursor along with the message
  // it changed: the current message's key is where the cursor now stands.
  // (After a remove only where it marks: elsewhere the cursor may stand on
  // nothing the engine keeps.)
  if (!seek_found()) return;
  const Header& at = cursor_->header();
  // Both copies get the new numbers so that they stay in step, and the next update names the
  // message by its present key.
  header_.key = stored_header_.key = at.key;
  header_.shown = stored_header_.shown = at.shown;
}

void EngineBase::rewrite_header() {
  if (!seek_found()) {
    keep(no_current_message());
    return;
  }
  const HeaderChange change = HeaderChange::between(stored_header_, header_);
  if (change.empty()) {
    keep(Status());
    return;
  }
  // After success the new header is the baseline, so an immediate second rewrite finds no change.
  // On failures other than kNotFound the setters' values stay in header_ and still count as
  // changes.
  if (keep(engine_->update(header_.key, change)) == 0) {
    stored_header_ = header_;
    follow_cursor();
  } else if (status_.code() == StatusCode::kNotFound) {
    // The message is gone: the setters' changes were never stored, and the
    // getters must not show them.
    header_ = stored_header_;
  }
}

void EngineBase::delete_message() {
  if (!seek_found()) {
    keep(no_current_message());
    return;
  }
  // The current message is where the cursor stands, also when it was made
  // current (set_location, a seek) without a read_header since.
  const MessageKey key = cursor_->header().key;
  // header_ may belong to another message: after reading 5 and calling set_location(9), message 9
  // is removed and the header of 5 must not be marked deleted.
  if (keep(engine_->remove(key)) != 0 || header_.key != key) return;
  header_.deleted = true;
  stored_header_.deleted = true;
  if (rules_.remove_marks_deleted) follow_cursor();
}

int32_t EngineBase::get_last_read(int32_t user) {
  MessageKey key = 0;
  // A failure also gives 0; last_error() tells it from a stored 0.
  if (keep(engine_->last_read(user, &key)) != 0) return 0;
  return static_cast<int32_t>(key);
}

void EngineBase::set_last_read(int32_t user, int32_t number) {
  keep(engine_->set_last_read(user, number));
}

// ---- The addressed-to search ----

bool EngineBase::addressed(const Header& header) const {
  if ((header.deleted && rules_.search_passes_deleted) || header.attributes.has(Attribute::received)) {
    return false;
  }
  // An empty handle is skipped, as it would otherwise match messages whose recipient is empty.
  return same_name(header.to, search_name_) ||
         (!search_handle_.empty() && same_name(header.to, search_handle_));
}

// A first search tests the message the cursor stands on; a continued one steps off it first, or it
// would find the same match again. cursor_ must not be null.
void EngineBase::find_addressed(bool include_current) {
  if (!include_current && cursor_->valid()) cursor_->next();
  while (cursor_->valid() && !addressed(cursor_->header())) cursor_->next();
}

void EngineBase::search_to_first(const std::string& name, const std::string& handle) {
  drop_text();
  search_name_ = name;
  search_handle_ = handle;
  if (std::unique_ptr<Cursor> indexed = engine_->addressed_to(name, handle)) {
    cursor_ = std::move(indexed);
    cursor_is_search_ = true;
    generic_search_ = false;
  } else {
    walk_cursor().seek(1);
    generic_search_ = true;
    find_addressed(true);
  }
  if (rules_.search_loads_header) read_header();
}

void EngineBase::search_to_next() {
  drop_text();
  if (cursor_ == nullptr) return;
  // The format's own walk needs no filter here, so one step is enough.
  if (generic_search_) {
    find_addressed(false);
  } else {
    cursor_->next();
  }
  if (rules_.search_loads_header) read_header();
}

}  // namespace morvalen
