// SPDX-License-Identifier: MIT
// EngineBase: the interface's 86 operations (msgbase/core/message_base.h),
// written once over a format's Engine. Seeks are cursor moves, read_header
// takes the cursor's header, start_text the cursor's one read of the text,
// get_char and get_line work over that text with the shared display line
// rule, the setters fill one Header, put operations one body and a list of
// control lines, write_message appends the whole message, rewrite_header
// sends the engine the fields the setters changed, delete_message removes
// the message. Where a format's operations differ, its FormatRules say so.
//
// Errors. Operations without a result keep the status of their last step:
// last_status() (with its number, last_error()), the one place every
// format keeps them. rewrite_header and delete_message that could not make
// their change (the message is gone or was moved where it cannot be found)
// change nothing and say so there; a rewrite of a message that is gone
// also takes back the setters' changes, so the getters show the header as
// it was read. delete_message deletes the message the cursor stands on.
// Where a pack renumbered the base and the engine followed it while
// rewriting (or, where removing marks, deleting) the current message,
// get_stored_number gives the message's new number.
#ifndef MORVALEN_MSGBASE_CORE_ENGINE_BASE_H_
#define MORVALEN_MSGBASE_CORE_ENGINE_BASE_H_

#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/message_text.h"

namespace morvalen {

// The interface's time text (get_time) of `when` in the form a format's
// rules name: "HH:MM", " H:MM" or "HH:MM:SS".
std::string time_text_of(const DateTime& when, FormatRules::TimeText form);

class EngineBase : public MessageBase {
 public:
  explicit EngineBase(std::unique_ptr<Engine> engine);
  // Over an engine someone else owns, which must outlive this object.
  explicit EngineBase(Engine& engine);
  ~EngineBase() override;

  Engine& engine() { return *engine_; }
  const Engine& engine() const { return *engine_; }
  const Status& last_status() const { return status_; }
  uint16_t last_error() const { return status_.number(); }

  void set_base_path(const std::string& path) override;
  uint16_t open_base() override;
  uint16_t close_base() override;
  uint16_t create_base(uint16_t max_messages, uint16_t keep_days) override;
  bool base_exists() override;
  bool lock_base() override;
  bool unlock_base() override;

  void set_dest_address(const NetAddress& address) override { header_.dest = address; }
  void set_orig_address(const NetAddress& address) override { header_.orig = address; }
  void set_from(const std::string& name) override { header_.from = name; }
  void set_to(const std::string& name) override { header_.to = name; }
  void set_subject(const std::string& subject) override { header_.subject = subject; }
  void set_cost(uint16_t cost) override;
  void set_reply_to(int32_t number) override { header_.reply_to = number; }
  void set_next_reply(int32_t number) override { header_.next_reply = number; }
  void set_date(const std::string& date) override;
  void set_time(const std::string& time) override;
  void set_local(bool on) override { header_.attributes.set(Attribute::local, on); }
  void set_received(bool on) override { header_.attributes.set(Attribute::received, on); }
  void set_private(bool on) override { header_.attributes.set(Attribute::private_, on); }
  void set_crash(bool on) override { header_.attributes.set(Attribute::crash, on); }
  void set_kill_sent(bool on) override { header_.attributes.set(Attribute::kill_sent, on); }
  void set_sent(bool on) override { header_.attributes.set(Attribute::sent, on); }
  void set_file_attach(bool on) override { header_.attributes.set(Attribute::file_attach, on); }
  void set_receipt_request(bool on) override {
    header_.attributes.set(Attribute::receipt_request, on);
  }
  void set_audit_request(bool on) override { header_.attributes.set(Attribute::audit_request, on); }
  void set_is_receipt(bool on) override { header_.attributes.set(Attribute::is_receipt, on); }
  void set_file_request(bool on) override { header_.attributes.set(Attribute::file_request, on); }
  void set_echoed(bool on) override;

  void put_char(uint8_t c) override { body_.push_back(static_cast<char>(c)); }
  void put_string(const std::string& s) override { body_.append(s); }
  void put_kludge(const std::string& s) override;
  uint16_t write_message() override;

  uint8_t get_char() override { return reader_.next_char(); }
  bool end_of_text() override { return reader_.ended; }
  size_t get_text_block(uint8_t* buffer, size_t capacity) override;
  std::string get_line(uint16_t max) override;
  bool text_incomplete() override { return stored_.incomplete; }
  std::vector<std::string> get_control_lines() override;

  std::string get_from() override { return header_.from; }
  std::string get_to() override { return header_.to; }
  std::string get_subject() override { return header_.subject; }
  uint16_t get_cost() override;
  std::string get_date() override;
  std::string get_time() override;
  int32_t get_reply_to() override { return static_cast<int32_t>(header_.reply_to); }
  int32_t get_next_reply() override { return static_cast<int32_t>(header_.next_reply); }
  int32_t get_stored_number() override { return static_cast<int32_t>(header_.key); }
  bool get_arrived(DateTime* when) override;
  void get_orig_address(NetAddress& address) override { address = header_.orig; }
  void get_dest_address(NetAddress& address) override { address = header_.dest; }
  bool is_local() override { return has(Attribute::local); }
  bool is_crash() override { return has(Attribute::crash); }
  bool is_kill_sent() override { return has(Attribute::kill_sent); }
  bool is_sent() override { return has(Attribute::sent); }
  bool is_file_attach() override { return has(Attribute::file_attach); }
  bool is_receipt_request() override { return has(Attribute::receipt_request); }
  bool is_audit_request() override { return has(Attribute::audit_request); }
  bool is_receipt() override { return has(Attribute::is_receipt); }
  bool is_file_request() override { return has(Attribute::file_request); }
  bool is_received() override { return has(Attribute::received); }
  bool is_private() override { return has(Attribute::private_); }
  bool is_deleted() override { return header_.deleted; }
  bool is_echoed() override;

  int32_t get_location() override { return static_cast<int32_t>(header_.key); }
  void set_location(int32_t location) override;
  void read_header() override;
  void start_text() override;
  void start_new_message() override;

  void seek_first(int32_t number) override;
  void seek_next() override;
  void seek_prior() override;
  bool seek_found() override { return cursor_ != nullptr && cursor_->valid(); }

  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
  bool search_to_found() override { return seek_found(); }

  int32_t get_highest_number() override { return static_cast<int32_t>(engine_->highest()); }
  void set_mail_type(uint8_t kind) override;
  uint16_t get_sub_area() override { return engine_->board(); }
  void rewrite_header() override;
  void delete_message() override;
  int32_t count_messages() override { return static_cast<int32_t>(engine_->count()); }
  int32_t get_last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t number) override;
  int32_t get_message_number() override { return static_cast<int32_t>(header_.shown); }
  int32_t get_text_position() override { return static_cast<int32_t>(reader_.position); }
  void set_text_position(int32_t position) override;

 private:
  bool has(Attribute attribute) const { return header_.attributes.has(attribute); }
  // The cursor of plain walks, made anew when a search replaced it.
  Cursor& walk_cursor();
  // Forgets the loaded text (the cursor moved).
  void drop_text();
  // start_text, with the lines the format keeps apart when `with_apart`.
  void load_text(bool with_apart);
  // Moves the search cursor (a generic walk) on to the next match.
  void find_addressed(bool include_current);
  bool addressed(const Header& header) const;
  uint16_t keep(Status status);
  // Why rewrite_header or delete_message found no current message.
  Status no_current_message() const;
  // After a change: the current message's key as the cursor now has it.
  void follow_cursor();

  std::unique_ptr<Engine> owned_engine_;
  Engine* engine_;
  const FormatRules& rules_;
  std::unique_ptr<Cursor> cursor_;
  bool cursor_is_search_ = false;   // cursor_ is the format's addressed-to walk
  bool interface_locked_ = false;   // lock_base holds the engine's lock
  bool generic_search_ = false;     // the search walks cursor_ with addressed()
  std::string search_name_;
  std::string search_handle_;
  Status status_;

  // The one header of the interface: the current message's after
  // read_header (changed by the setters until rewrite_header), or the
  // message being built after start_new_message.
  Header header_;
  Header stored_header_;  // as read_header found it
  StoredText stored_;
  bool text_read_ = false;   // stored_ holds the current message's text
  bool apart_read_ = false;  // and its lines kept apart
  DisplayLineReader reader_;

  std::vector<std::string> kludges_;  // put_kludge, without 0x01
  std::string body_;
  AreaKind area_kind_ = AreaKind::kLocal;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_ENGINE_BASE_H_
