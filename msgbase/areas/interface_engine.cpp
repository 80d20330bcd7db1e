// SPDX-License-Identifier: MIT
#include "msgbase/areas/interface_engine.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/message_text.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// The interface's attribute operations, in the order of Attribute.
struct AttributeOps {
  Attribute attribute;
  bool (MessageBase::*get)();
  void (MessageBase::*set)(bool);
};

const std::array<AttributeOps, kAttributeCount>& attribute_ops() {
  static const std::array<AttributeOps, kAttributeCount> table = {{
      {Attribute::local, &MessageBase::is_local, &MessageBase::set_local},
      {Attribute::received, &MessageBase::is_received, &MessageBase::set_received},
      {Attribute::private_, &MessageBase::is_private, &MessageBase::set_private},
      {Attribute::crash, &MessageBase::is_crash, &MessageBase::set_crash},
      {Attribute::kill_sent, &MessageBase::is_kill_sent, &MessageBase::set_kill_sent},
      {Attribute::sent, &MessageBase::is_sent, &MessageBase::set_sent},
      {Attribute::file_attach, &MessageBase::is_file_attach, &MessageBase::set_file_attach},
      {Attribute::receipt_request, &MessageBase::is_receipt_request,
       &MessageBase::set_receipt_request},
      {Attribute::audit_request, &MessageBase::is_audit_request, &MessageBase::set_audit_request},
      {Attribute::is_receipt, &MessageBase::is_receipt, &MessageBase::set_is_receipt},
      {Attribute::file_request, &MessageBase::is_file_request, &MessageBase::set_file_request},
      {Attribute::echoed, &MessageBase::is_echoed, &MessageBase::set_echoed},
  }};
  return table;
}

Attributes attributes_of(MessageBase& base) {
  Attributes attributes;
  for (const AttributeOps& op : attribute_ops()) attributes.set(op.attribute, (base.*op.get)());
  return attributes;
}

std::string two_digits(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// The control lines get_control_lines gives that the text does not hold:
// those the format keeps apart (JAM's subfields), which it gives first.
std::vector<std::string> lines_apart(std::vector<std::string> all, std::string_view text) {
  std::vector<std::string> in_text;
  // A text without 0x01 (most of them) is passed over in one search.
  for (size_t at = text.find(kControlMark); at != std::string_view::npos; at = text.find(kControlMark, at + 1)) {
    if (at != 0 && !ends_text_line(static_cast<uint8_t>(text[at - 1]))) continue;
    size_t end = at + 1;
    while (end < text.size() && !ends_text_line(static_cast<uint8_t>(text[end]))) ++end;
    in_text.emplace_back(text.substr(at + 1, end - at - 1));
    at = end - 1;
  }
  for (const std::string& line : in_text) {
    auto found = std::find(all.rbegin(), all.rend(), line);
    if (found != all.rend()) all.erase(std::next(found).base());
  }
  return all;
}

// A walk over the interface object's messages. The object has one current
// message, so the engine's cursors share it: one walk at a time.
class InterfaceCursor final : public Cursor {
 public:
  // `seen` is told every header the cursor stands on.
  InterfaceCursor(MessageBase& base, bool read_only, bool control_lines_apart, Header* seen)
      : base_(base), read_only_(read_only), control_lines_apart_(control_lines_apart), seen_(seen) {}

  void seek(MessageKey key) override {
    ReadOnlyFileAccess access(read_only_);
    previous_ = INT64_MIN;
    damage_ = Status();
    base_.seek_first(static_cast<int32_t>(std::clamp<MessageKey>(key, 1, INT32_MAX)));
    settle(true);
  }
  void seek_back(MessageKey key) override {
    seek(key);
    if (!valid()) {
      // Past the last message: stand on the highest.
      ReadOnlyFileAccess access(read_only_);
      base_.seek_first(std::max<int32_t>(base_.get_highest_number(), 1));
      settle(true);
    }
    while (valid() && header_.key > key) prev();
  }
  void next() override {
    if (!valid()) return;
    ReadOnlyFileAccess access(read_only_);
    previous_ = header_.key;
    base_.seek_next();
    settle(false);
  }
  void prev() override {
    if (!valid()) return;
    ReadOnlyFileAccess access(read_only_);
    previous_ = INT64_MIN;
    base_.seek_prior();
    settle(true);
  }
  bool valid() const override { return on_message_; }
  const Header& header() override { return header_; }
  Status read_text(StoredText* text) override {
    ReadOnlyFileAccess access(read_only_);
    *text = StoredText();
    // Only a format that keeps control lines apart from its text has any
    // to give besides the text's own, which the text itself holds.
    std::vector<std::string> control;
    if (control_lines_apart_) control = base_.get_control_lines();
    base_.start_text();
    text_.clear();
    uint8_t block[4096];
    for (;;) {
      if (text_.size() >= kMaxTextBytes) {
        text->incomplete = !base_.end_of_text();
        break;
      }
      const size_t n = base_.get_text_block(block, std::min(sizeof block, kMaxTextBytes - text_.size()));
      if (n == 0) break;
      text_.append(reinterpret_cast<const char*>(block), n);
    }
    // The read that finds nothing left gives a 0 and ends the text; a
    // format may deliver that 0 in its blocks.
    if (!text_.empty() && text_.back() == 0 && base_.end_of_text()) text_.pop_back();
    text->incomplete = text->incomplete || base_.text_incomplete();
    if (control_lines_apart_) text->apart = lines_apart(std::move(control), text_);
    text->bytes = text_;
    return Status();
  }
  Status status() const override { return damage_; }

 private:
  // Loads the header of where the object stands; a walk forward whose
  // numbers stop ascending is a damaged base going round, and stops.
  void settle(bool fresh) {
    on_message_ = base_.seek_found();
    if (!on_message_) return;
    base_.read_header();
    header_ = header_of_interface(base_);
    *seen_ = header_;
    if (!fresh && header_.key <= previous_) {
      damage_ = Status(StatusCode::kDamaged, 7003);
      on_message_ = false;
    }
  }

  MessageBase& base_;
  bool read_only_;
  bool control_lines_apart_;
  Header* seen_;
  bool on_message_ = false;
  MessageKey previous_ = INT64_MIN;
  Header header_;
  std::string text_;
  Status damage_;
};

}  // namespace

Header header_of_interface(MessageBase& base) {
  Header header;
  header.key = base.get_stored_number();
  header.shown = base.get_message_number();
  header.from = base.get_from();
  header.to = base.get_to();
  header.subject = base.get_subject();
  base.get_orig_address(header.orig);
  base.get_dest_address(header.dest);
  parse_date_text(base.get_date(), &header.written);
  parse_time_text(base.get_time(), &header.written);
  if (DateTime arrived; base.get_arrived(&arrived)) header.arrived = arrived;
  header.reply_to = base.get_reply_to();
  header.next_reply = base.get_next_reply();
  header.cost = base.get_cost();
  header.attributes = attributes_of(base);
  header.deleted = base.is_deleted();
  return header;
}

namespace {

// What the interface objects give where the formats differ and a caller
// rebuilds it from a header (as the notifier does for the identity of a
// message): the time text of get_time. The text needs no rule of its own:
// a cursor's bytes followed by get_char's 0 are what get_char gave.
FormatRules rules_of_interface(const MessageFormat& format) {
  FormatRules rules;
  const std::string_view key = format.key;
  if (key == "jam") rules.time_text = FormatRules::TimeText::kSpacedHourMinute;
  if (key == "squish") rules.time_text = FormatRules::TimeText::kWithSeconds;
  return rules;
}

}  // namespace

InterfaceEngine::InterfaceEngine(const MessageFormat& format, std::unique_ptr<MessageBase> base)
    : format_(format), base_(std::move(base)), rules_(rules_of_interface(format)) {}

InterfaceEngine::~InterfaceEngine() = default;

Status InterfaceEngine::failure(uint16_t number) const {
  return Status::from_platform(number, path_);
}

void InterfaceEngine::set_path(const std::string& path) {
  path_ = path;
  base_->set_base_path(path);
}

Status InterfaceEngine::open(OpenMode mode) {
  mode_ = mode;
  ReadOnlyFileAccess access(read_only());
  return failure(base_->open_base());
}

Status InterfaceEngine::close() {
  ReadOnlyFileAccess access(read_only());
  return failure(base_->close_base());
}

Status InterfaceEngine::create(uint32_t max_messages, uint32_t keep_days) {
  return failure(base_->create_base(static_cast<uint16_t>(std::min<uint32_t>(max_messages, 0xFFFF)),
                                    static_cast<uint16_t>(std::min<uint32_t>(keep_days, 0xFFFF))));
}

bool InterfaceEngine::exists() { return format_.base_present(path_); }

std::unique_ptr<Cursor> InterfaceEngine::cursor() {
  return std::make_unique<InterfaceCursor>(*base_, read_only(), format_.control_lines_apart, &seen_);
}

bool InterfaceEngine::still_the_one_seen(MessageKey key) {
  if (seen_.key != key) return true;
  const Header now = header_of_interface(*base_);
  return now.from == seen_.from && now.to == seen_.to && now.subject == seen_.subject &&
         now.written == seen_.written && now.orig == seen_.orig && now.dest == seen_.dest;
}

bool InterfaceEngine::seek_key(MessageKey key) {
  if (key <= 0 || key > INT32_MAX) return false;
  return seek_stored_number(*base_, static_cast<int32_t>(key)) && !base_->is_deleted();
}

Status InterfaceEngine::lock() {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, path_);
  if (lock_depth_++ > 0 || !format_.base_lock) return Status();
  if (!base_->lock_base()) {
    lock_depth_ = 0;
    return Status(StatusCode::kBusy, platform::kAccessDenied, path_);
  }
  return Status();
}

Status InterfaceEngine::unlock() {
  if (lock_depth_ == 0) return Status();
  if (--lock_depth_ > 0 || !format_.base_lock) return Status();
  base_->unlock_base();
  return Status();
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

Status InterfaceEngine::append(const MessageValue& message, MessageKey* key) {
  ChangeLock lock(*this);
  if (!lock.status().ok()) return lock.status();
  MessageBase& base = *base_;
  base.start_new_message();
  base.set_mail_type(static_cast<uint8_t>(kind_));
  // Some formats write the addresses' zones and points as control lines
  // into the text, so the addresses come before any text.
  const Header& h = message.header;
  base.set_dest_address(h.dest);
  base.set_orig_address(h.orig);
  base.set_from(h.from);
  base.set_to(h.to);
  base.set_subject(h.subject);
  DateTime when = h.written;
  if (when.year == 0) {
    const platform::LocalTime now = platform::local_now();
    when = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  }
  base.set_date(two_digits(when.month) + "-" + two_digits(when.day) + "-" + two_digits(when.year));
  base.set_time(two_digits(when.hour) + ":" + two_digits(when.minute) + ":" + two_digits(when.second));
  if (h.cost != 0) base.set_cost(h.cost);
  if (h.reply_to != 0) base.set_reply_to(static_cast<int32_t>(h.reply_to));
  if (h.next_reply != 0) base.set_next_reply(static_cast<int32_t>(h.next_reply));
  for (const AttributeOps& op : attribute_ops()) {
    if (h.attributes.has(op.attribute)) (base.*op.set)(true);
  }
  for (const std::string& line : message.control_lines) base.put_kludge(std::string(1, kControlMark) + line);
  base.put_string(message.body);
  // The trailer after the body: as text lines, or where the format keeps
  // control lines apart (JAM), through put_kludge.
  const bool body_ends_line = message.body.empty() || ends_text_line(static_cast<uint8_t>(message.body.back()));
  if (!message.trailer.empty() && !body_ends_line && !format_.control_lines_apart) base.put_char('\r');
  for (const std::string& line : message.trailer) {
    if (format_.control_lines_apart) {
      base.put_kludge(is_trailer_line(line) && control_keyword(line) == "SEEN-BY"
                          ? line
                          : std::string(1, kControlMark) + line);
    } else {
      base.put_line(trailer_line_in_text(line));
    }
  }
  if (uint16_t error = base.write_message(); error != 0) return failure(error);
  // Under the base lock the highest number is the one just stored. The
  // formats without one (Ezycom, *.MSG) stand on the message they have just
  // stored, found while they still held other writers out.
  *key = format_.base_lock ? base.get_highest_number() : base.get_stored_number();
  return Status();
}

Status InterfaceEngine::update(MessageKey key, const HeaderChange& change) {
  ChangeLock lock(*this);
  if (!lock.status().ok()) return lock.status();
  MessageBase& base = *base_;
  if (!seek_key(key) || !still_the_one_seen(key)) return Status(StatusCode::kNotFound, 7003, path_);
  const Header before = header_of_interface(base);
  Header after = before;
  change.apply_to(&after);
  if (after == before) return Status();
  // Only what changes is set: a format with no room for an attribute
  // (JAM's is-receipt, say) must not fail an update that leaves it alone.
  for (const AttributeOps& op : attribute_ops()) {
    if (before.attributes.has(op.attribute) != after.attributes.has(op.attribute)) {
      (base.*op.set)(after.attributes.has(op.attribute));
    }
  }
  if (after.from != before.from) base.set_from(after.from);
  if (after.to != before.to) base.set_to(after.to);
  if (after.subject != before.subject) base.set_subject(after.subject);
  if (after.orig != before.orig) base.set_orig_address(after.orig);
  if (after.dest != before.dest) base.set_dest_address(after.dest);
  if (after.reply_to != before.reply_to) base.set_reply_to(static_cast<int32_t>(after.reply_to));
  if (after.next_reply != before.next_reply) base.set_next_reply(static_cast<int32_t>(after.next_reply));
  if (after.cost != before.cost) base.set_cost(after.cost);
  base.rewrite_header();
  // rewrite_header has no result: read the header again to see what stuck.
  if (!seek_key(key)) return Status(StatusCode::kNotFound, 7003, path_);
  const Header stored = header_of_interface(base);
  if (seen_.key == key) seen_ = stored;
  if (stored.attributes != after.attributes) return Status(StatusCode::kIo, 7004, path_);
  const char* lost = stored.subject != after.subject ? "subject"
                     : stored.to != after.to         ? "to"
                     : stored.from != after.from     ? "from"
                     : stored.reply_to != after.reply_to ? "reply_to"
                     : stored.next_reply != after.next_reply ? "next_reply"
                                                             : nullptr;
  if (lost != nullptr) return Status(StatusCode::kInvalid, 7004, std::string("field ") + lost);
  return Status();
}

Status InterfaceEngine::remove(MessageKey key) {
  ChangeLock lock(*this);
  if (!lock.status().ok()) return lock.status();
  if (!seek_key(key) || !still_the_one_seen(key)) return Status(StatusCode::kNotFound, 7003, path_);
  base_->delete_message();
  if (seek_key(key)) return Status(StatusCode::kIo, 7004, path_);
  return Status();
}

int64_t InterfaceEngine::count() {
  ReadOnlyFileAccess access(read_only());
  return base_->count_messages();
}

MessageKey InterfaceEngine::highest() {
  ReadOnlyFileAccess access(read_only());
  return base_->get_highest_number();
}

Status InterfaceEngine::last_read(int32_t user, MessageKey* key) {
  ReadOnlyFileAccess access(read_only());
  *key = base_->get_last_read(user);
  return Status();
}

Status InterfaceEngine::set_last_read(int32_t user, MessageKey key) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, path_);
  base_->set_last_read(user, static_cast<int32_t>(key));
  // set_last_read has no result: read it back to see whether it stuck.
  if (base_->get_last_read(user) != static_cast<int32_t>(key)) {
    return Status(StatusCode::kIo, 7004, path_);
  }
  return Status();
}

void InterfaceEngine::set_area_kind(AreaKind kind) { kind_ = kind; }

uint16_t InterfaceEngine::board() const { return base_->get_sub_area(); }

}  // namespace morvalen
