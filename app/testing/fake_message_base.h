// SPDX-License-Identifier: MIT
// Test support: a message base held in memory, for the notifier's unit
// tests of the scan and the extraction. Its text reader ends the text the
// way most formats do (end_of_text turns true after a get_char that found
// nothing) and reads lines with the interface's get_line, or, with
// `ends_at_last_character`, ends it as soon as the last character has been
// read and hands back the last line together with that end, as JAM does.
#ifndef MORVALEN_APP_TESTING_FAKE_MESSAGE_BASE_H_
#define MORVALEN_APP_TESTING_FAKE_MESSAGE_BASE_H_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/core/message_base.h"

namespace morvalen::testing {

struct FakeMessage {
  int32_t number = 0;        // stored number, the numbering seek_first uses
  int32_t shown_number = 0;  // get_message_number; 0 means the stored number
  std::string to;
  std::string text;
  bool received = false;
  bool deleted = false;
  bool text_incomplete = false;  // the reader could not deliver the text whole
};

class FakeMessageBase : public MessageBase {
 public:
  explicit FakeMessageBase(std::vector<FakeMessage> messages, bool ends_at_last_character = false)
      : messages_(std::move(messages)), ends_at_last_character_(ends_at_last_character) {}

  const std::vector<FakeMessage>& messages() const { return messages_; }
  const FakeMessage* find(int32_t number) const {
    for (const FakeMessage& m : messages_) {
      if (m.number == number) return &m;
    }
    return nullptr;
  }
  int rewrites = 0;
  std::vector<int32_t> seek_first_calls;
  // Called by start_text: what other programs do while the text is read.
  std::function<void()> on_start_text;
  // Called by lock_base before it answers: what other programs did since
  // the scan read the header.
  std::function<void()> on_lock;
  // The base lock: whether lock_base can have it, and whether it was held
  // during each of the changes and the reading of the text.
  bool lock_available = true;
  int lock_depth = 0;
  bool read_outside_lock = false;
  bool changed_outside_lock = false;
  // Changes that do not stick (a read-only base): nothing is stored.
  bool rewrites_fail = false;
  bool deletes_fail = false;
  FakeMessage* find_mutable(int32_t number) {
    for (FakeMessage& m : messages_) {
      if (m.number == number) return &m;
    }
    return nullptr;
  }

  bool lock_base() override {
    if (on_lock) on_lock();
    if (!lock_available) return false;
    ++lock_depth;
    return true;
  }
  bool unlock_base() override {
    if (lock_depth == 0) return false;
    --lock_depth;
    return true;
  }

  void set_base_path(const std::string&) override {}
  uint16_t open_base() override { return 0; }
  uint16_t close_base() override { return 0; }
  uint16_t create_base(uint16_t, uint16_t) override { return 0; }
  void set_dest_address(const NetAddress&) override {}
  void set_orig_address(const NetAddress&) override {}
  void set_from(const std::string&) override {}
  void set_to(const std::string&) override {}
  void set_subject(const std::string&) override {}
  void set_reply_to(int32_t) override {}
  void set_next_reply(int32_t) override {}
  void set_date(const std::string&) override {}
  void set_time(const std::string&) override {}
  void set_local(bool) override {}
  void set_received(bool on) override { header_.received = on; }
  void set_private(bool) override {}
  void set_crash(bool) override {}
  void set_kill_sent(bool) override {}
  void set_sent(bool) override {}
  void set_file_attach(bool) override {}
  void set_receipt_request(bool) override {}
  void set_audit_request(bool) override {}
  void set_is_receipt(bool) override {}
  void set_file_request(bool) override {}
  void put_char(uint8_t) override {}
  uint16_t write_message() override { return 0; }

  uint8_t get_char() override {
    if (position_ >= static_cast<int32_t>(header_.text.size())) {
      ran_out_ = true;
      return 0;
    }
    return static_cast<uint8_t>(header_.text[position_++]);
  }
  bool text_incomplete() override { return header_.text_incomplete; }
  bool end_of_text() override {
    if (ends_at_last_character_) return position_ >= static_cast<int32_t>(header_.text.size());
    return ran_out_;
  }
  // The JAM-like reader hands back the last line together with the end of
  // the text (short lines only: it does not wrap).
  std::string get_line(uint16_t max) override {
    if (!ends_at_last_character_) return MessageBase::get_line(max);
    last_line_wrapped = true;
    std::string line;
    while (position_ < static_cast<int32_t>(header_.text.size())) {
      char c = header_.text[position_++];
      if (c == '\r') {
        last_line_wrapped = false;
        break;
      }
      if (c != '\n') line.push_back(c);
    }
    return line;
  }

  std::string get_from() override { return {}; }
  std::string get_to() override { return header_.to; }
  std::string get_subject() override { return {}; }
  std::string get_date() override { return "01-01-26"; }
  std::string get_time() override { return "00:00"; }
  int32_t get_reply_to() override { return 0; }
  int32_t get_next_reply() override { return 0; }
  int32_t get_stored_number() override { return current_; }
  int32_t get_message_number() override {
    return header_.shown_number != 0 ? header_.shown_number : header_.number;
  }
  void get_orig_address(NetAddress&) override {}
  void get_dest_address(NetAddress&) override {}
  bool is_local() override { return false; }
  bool is_crash() override { return false; }
  bool is_kill_sent() override { return false; }
  bool is_sent() override { return false; }
  bool is_file_attach() override { return false; }
  bool is_receipt_request() override { return false; }
  bool is_audit_request() override { return false; }
  bool is_receipt() override { return false; }
  bool is_file_request() override { return false; }
  bool is_received() override { return header_.received; }
  bool is_private() override { return false; }
  bool is_deleted() override { return header_.deleted; }
  bool is_echoed() override { return false; }
  int32_t get_location() override { return current_; }
  void set_location(int32_t location) override { current_ = location; }
  void read_header() override {
    const FakeMessage* message = find(current_);
    header_ = message ? *message : FakeMessage();
  }
  void start_text() override {
    if (on_start_text) on_start_text();
    if (lock_depth == 0) read_outside_lock = true;
    position_ = 0;
    ran_out_ = false;
    last_line_wrapped = false;
  }
  void start_new_message() override {}

  void seek_first(int32_t number) override {
    seek_first_calls.push_back(number);
    seek_from(number);
  }
  void seek_next() override { seek_from(current_ + 1); }
  void seek_prior() override {}
  bool seek_found() override { return current_ != 0; }
  void search_to_first(const std::string&, const std::string&) override {}
  void search_to_next() override {}
  bool search_to_found() override { return false; }
  int32_t get_highest_number() override { return messages_.empty() ? 0 : messages_.back().number; }
  void set_mail_type(uint8_t) override {}
  uint16_t get_sub_area() override { return 0; }
  void rewrite_header() override {
    ++rewrites;
    if (lock_depth == 0) changed_outside_lock = true;
    if (rewrites_fail) return;
    for (FakeMessage& m : messages_) {
      if (m.number == current_) m.received = header_.received;
    }
  }
  void delete_message() override {
    if (lock_depth == 0) changed_outside_lock = true;
    if (deletes_fail) return;
    std::erase_if(messages_, [&](const FakeMessage& m) { return m.number == current_; });
  }
  int32_t count_messages() override { return static_cast<int32_t>(messages_.size()); }
  int32_t get_last_read(int32_t) override { return 0; }
  void set_last_read(int32_t, int32_t) override {}
  int32_t get_text_position() override { return position_; }
  void set_text_position(int32_t position) override { position_ = position; }

 private:
  // Messages are kept in ascending order of number.
  void seek_from(int32_t number) {
    current_ = 0;
    for (const FakeMessage& m : messages_) {
      if (m.number >= number) {
        current_ = m.number;
        return;
      }
    }
  }

  std::vector<FakeMessage> messages_;
  bool ends_at_last_character_;
  FakeMessage header_;
  int32_t current_ = 0;
  int32_t position_ = 0;
  bool ran_out_ = false;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_APP_TESTING_FAKE_MESSAGE_BASE_H_
