// SPDX-License-Identifier: MIT
// MessageBase: the one interface through which every user of a message area
// works, whatever the area's on-disk format. The operations stand in their
// fixed order; the formats (JAM, Squish, Hudson, Ezycom, *.MSG directory)
// derive from it and supply what has no default here.
//
// The model: a base holds numbered messages (numbers are signed 32-bit; 0
// and below never name a message). At most one message is current; the seek
// and search operations choose it. read_header loads its header for the
// getters; start_text makes its text readable, a byte at a time with
// get_char, a block at a time with get_text_block, or a display line at a
// time with get_line. One header and one
// text buffer serve reading and building alike: start_new_message clears
// them, the setters and put operations fill them, write_message stores them.
//
// Operations that can fail in a way the caller must see return an error
// number (0 = success) or a boolean; the others keep the error of their last
// file step inside the object and answer with empty texts, zeros or false.
#ifndef MORVALEN_MSGBASE_CORE_MESSAGE_BASE_H_
#define MORVALEN_MSGBASE_CORE_MESSAGE_BASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morvalen/values.h"
#include "msgbase/core/net_address.h"

namespace morvalen {

inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kSoftLineEnd = 0x8D;
inline constexpr uint8_t kControlLineMark = 0x01;

// Mail type of a base, for set_mail_type.
inline constexpr uint8_t kMailLocal = 0;
inline constexpr uint8_t kMailEcho = 1;
inline constexpr uint8_t kMailNet = 2;

// write_message in a format whose stored text ends at its first NUL byte
// (Squish, Ezycom, *.MSG) refuses a text that holds one: what it stored
// would read back cut at the NUL, the rest of the text lost.
inline constexpr uint16_t kErrorNulInText = 7000;

// kErrorNulInText when the `size` bytes of a text being stored hold a NUL
// byte, otherwise 0. For the formats above, before they store anything.
uint16_t refuse_nul_in_text(const uint8_t* text, size_t size);

// write_message: the text is longer than the base's files can hold (each
// format says where its bound lies). Nothing of the message was stored.
inline constexpr uint16_t kErrorTextTooLong = 1100;

class MessageBase {
 public:
  // Implementations allocate their work buffers in the constructor and
  // release them in the destructor. A base is closed with close_base first.
  virtual ~MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // Where the base is; the meaning of the path is the format's. Called once,
  // before open_base.
  virtual void set_base_path(const std::string& path) = 0;
  virtual uint16_t open_base() = 0;
  virtual uint16_t close_base() = 0;
  // Only Squish keeps the two values; the other formats ignore them.
  virtual uint16_t create_base(uint16_t max_messages, uint16_t keep_days) = 0;
  virtual bool base_exists();
  // The base-wide lock that writers hold while they change the base.
  virtual bool lock_base();
  virtual bool unlock_base();

  // The header of the message being built (or of the current message, for
  // rewrite_header).
  virtual void set_dest_address(const NetAddress& address) = 0;
  virtual void set_orig_address(const NetAddress& address) = 0;
  virtual void set_from(const std::string& name) = 0;
  virtual void set_to(const std::string& name) = 0;
  virtual void set_subject(const std::string& subject) = 0;
  virtual void set_cost(uint16_t cost);
  virtual void set_reply_to(int32_t number) = 0;
  virtual void set_next_reply(int32_t number) = 0;
  virtual void set_date(const std::string& date) = 0;  // "MM-DD-YY"
  virtual void set_time(const std::string& time) = 0;  // HH:MM
  virtual void set_local(bool on) = 0;
  virtual void set_received(bool on) = 0;
  virtual void set_private(bool on) = 0;
  virtual void set_crash(bool on) = 0;
  virtual void set_kill_sent(bool on) = 0;
  virtual void set_sent(bool on) = 0;
  virtual void set_file_attach(bool on) = 0;
  virtual void set_receipt_request(bool on) = 0;
  virtual void set_audit_request(bool on) = 0;
  virtual void set_is_receipt(bool on) = 0;
  virtual void set_file_request(bool on) = 0;

  // The text of the message being built. put_string is one put_char per
  // character; put_line adds a CR; both serve every format as they are.
  virtual void put_string(const std::string& s);
  virtual void put_char(uint8_t c) = 0;
  virtual void put_line(const std::string& s);
  // A control line; by default it goes into the text as a line of its own.
  virtual void put_kludge(const std::string& s);
  virtual uint16_t write_message() = 0;

  // The text of the current message.
  virtual uint8_t get_char() = 0;
  virtual bool end_of_text() = 0;
  // Up to `capacity` characters at once: exactly what get_char would give
  // while end_of_text stays false (a format may leave out the 0 that
  // get_char gives where a damaged base cuts a text short). The number
  // delivered; fewer than `capacity` only at the end of the text. For
  // readers that take the whole text (exporters, converters) without a call
  // per character.
  virtual size_t get_text_block(uint8_t* buffer, size_t capacity);
  // The next display line, at most `max` (<= 255) characters, word-wrapped.
  virtual std::string get_line(uint16_t max);
  virtual bool line_was_wrapped();
  // True when the text of the current message could not be delivered whole:
  // the base's files cut it short (a damaged base) or it is longer than
  // this reader can hold. start_text clears it; it is final once
  // end_of_text is true. A caller that moves or deletes mail must not take
  // a text with this set as the message.
  virtual bool text_incomplete();
  // The control lines of the current message (after read_header), each
  // without its 0x01 mark, in the order the message holds them, wherever
  // the format keeps them. By default they are the text's lines that begin
  // with 0x01; a format that keeps control lines outside the text (JAM
  // subfields) gives those as well. Leaves the text to be read again from
  // its first character, as start_text does.
  virtual std::vector<std::string> get_control_lines();

  // The header of the current message, after read_header.
  virtual std::string get_from() = 0;
  virtual std::string get_to() = 0;
  virtual std::string get_subject() = 0;
  virtual uint16_t get_cost();
  virtual std::string get_date() = 0;  // "MM-DD-YY"
  virtual std::string get_time() = 0;  // HH:MM, as the format gives it
  virtual int32_t get_reply_to() = 0;
  virtual int32_t get_next_reply() = 0;
  virtual int32_t get_stored_number() = 0;  // the numbering seek_first uses
  // When the current message reached this system, where the format keeps
  // that; false (and `when` untouched) where it does not, or nothing is
  // stored for this message.
  virtual bool get_arrived(DateTime* when);
  virtual void get_orig_address(NetAddress& address) = 0;
  virtual void get_dest_address(NetAddress& address) = 0;
  virtual bool is_local() = 0;
  virtual bool is_crash() = 0;
  virtual bool is_kill_sent() = 0;
  virtual bool is_sent() = 0;
  virtual bool is_file_attach() = 0;
  virtual bool is_receipt_request() = 0;
  virtual bool is_audit_request() = 0;
  virtual bool is_receipt() = 0;
  virtual bool is_file_request() = 0;
  virtual bool is_received() = 0;
  virtual bool is_private() = 0;
  virtual bool is_deleted() = 0;
  virtual bool is_echoed() = 0;

  // An opaque value that brings the base back to the current message.
  virtual int32_t get_location() = 0;
  virtual void set_location(int32_t location) = 0;
  virtual void read_header() = 0;
  virtual void start_text() = 0;
  virtual void start_new_message() = 0;

  // Positioning, in ascending order of stored number.
  virtual void seek_first(int32_t number) = 0;
  virtual void seek_next() = 0;
  virtual void seek_prior() = 0;
  virtual bool seek_found() = 0;

  // Mail addressed to `name` or `handle` (letter case ignored), not received.
  virtual void search_to_first(const std::string& name, const std::string& handle) = 0;
  virtual void search_to_next() = 0;
  virtual bool search_to_found() = 0;

  virtual int32_t get_highest_number() = 0;
  virtual void set_mail_type(uint8_t kind) = 0;  // kMailLocal, kMailEcho, kMailNet
  virtual uint16_t get_sub_area() = 0;           // board within a shared base; 0 if none
  virtual void rewrite_header() = 0;
  virtual void delete_message() = 0;
  virtual void set_echoed(bool on);
  virtual int32_t count_messages() = 0;
  virtual int32_t get_last_read(int32_t user) = 0;
  virtual void set_last_read(int32_t user, int32_t number) = 0;
  // The number shown to people; the stored number unless the format differs.
  virtual int32_t get_message_number();
  virtual int32_t get_text_position() = 0;
  virtual void set_text_position(int32_t position) = 0;

 protected:
  MessageBase() = default;

  // True when the line most recently delivered by get_line did not end at a
  // hard line end (CR). start_text sets it to false.
  bool last_line_wrapped = false;
};

// Makes current the message whose stored number (the numbering seek_first
// uses) is `number` and loads its header. False when there is none.
bool seek_stored_number(MessageBase& base, int32_t number);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_MESSAGE_BASE_H_
