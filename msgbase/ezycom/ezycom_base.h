// SPDX-License-Identifier: MIT
// EzycomBase: one area of an Ezycom message base (layouts in
// ezycom_records.h). A message is its 1-based record number in the area's
// header file; deleting only marks a message, so numbers stay until a pack
// (ezycom_pack.h) drops the deleted records and closes them up. Walking the
// area is counting through that file.
//
// The base path is the AreaId without its letter: four characters of area
// number, then the base directory ("0007C:\EZY\" is area 7 of C:\EZY\).
// Areas outside 1 to 1024 cannot be opened (kErrorBadArea).
//
// Writers serialise by holding the area's text file open deny-write (the
// writers' lock, lock_base): Ezycom writers take it while they append the
// text, the header and the summary updates, and a pack holds it for its
// whole run; a second writer meets a sharing conflict and open_retry waits
// for it. Unlike the format's own rules, rewrite_header and delete_message
// take it too (a pack moves what they would write to), and a writer that
// had the area open before a pack follows it to the new header file and to
// its message's new number first (ezycom_follow.cpp). The count of
// msgcount.bbs, shared by all areas and all Ezycom programs, is updated
// under the 2-byte lock of the area's word.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

namespace ezycom {
// Module settings of the combined last-read file, shared by every thread:
// set once before any base is opened, never while one is in use; nothing
// in this system changes them.
inline std::string system_dir;          // directory of lastcomb.bbs; empty: current
// Per user, the size other Ezycom programs keep: 1024 areas in groups of 16,
// each group 17 words (one unused + 16 areas), is 64 x 34 = 2176 bytes.
inline uint16_t user_record_size = kLastReadUserSize;  // bytes per user in lastcomb.bbs
}  // namespace ezycom

class EzycomBase : public MessageBase {
 public:
  EzycomBase();
  ~EzycomBase() override = default;

  void set_base_path(const std::string& path) override;
  uint16_t open_base() override;
  uint16_t close_base() override;
  uint16_t create_base(uint16_t max_messages, uint16_t keep_days) override;
  // The writers' lock for several changes at once; calls nest. Taking it
  // finishes a pack stopped after its commit and follows one that replaced
  // the header file. False (the error in status()) when another writer
  // holds it past the retries or the area cannot be followed.
  bool lock_base() override;
  bool unlock_base() override;

  void set_dest_address(const NetAddress& address) override;
  void set_orig_address(const NetAddress& address) override;
  void set_from(const std::string& name) override;
  void set_to(const std::string& name) override;
  void set_subject(const std::string& subject) override;
  void set_cost(uint16_t cost) override;
  void set_reply_to(int32_t number) override;
  void set_next_reply(int32_t number) override;
  void set_date(const std::string& date) override;
  void set_time(const std::string& time) override;
  void set_local(bool on) override;
  void set_received(bool on) override;
  void set_private(bool on) override;
  void set_crash(bool on) override;
  void set_kill_sent(bool on) override;
  void set_sent(bool on) override;
  void set_file_attach(bool on) override;
  void set_receipt_request(bool on) override;
  void set_audit_request(bool on) override;
  void set_is_receipt(bool on) override;
  void set_file_request(bool on) override;

  void put_char(uint8_t c) override;
  uint16_t write_message() override;

  uint8_t get_char() override;
  bool end_of_text() override;
  // True when start_text could not read text_length bytes: the text file
  // ends before them, the header's offset or length is impossible, or a
  // read failed.
  bool text_incomplete() override { return text_incomplete_; }

  std::string get_from() override;
  std::string get_to() override;
  std::string get_subject() override;
  uint16_t get_cost() override;
  std::string get_date() override;
  std::string get_time() override;
  int32_t get_reply_to() override;
  int32_t get_next_reply() override;
  int32_t get_stored_number() override;
  void get_orig_address(NetAddress& address) override;
  void get_dest_address(NetAddress& address) override;
  bool is_local() override;
  bool is_crash() override;
  bool is_kill_sent() override;
  bool is_sent() override;
  bool is_file_attach() override;
  bool is_receipt_request() override;
  bool is_audit_request() override;
  bool is_receipt() override;
  bool is_file_request() override;
  bool is_received() override;
  bool is_private() override;
  bool is_deleted() override;
  bool is_echoed() override;

  int32_t get_location() override;
  void set_location(int32_t location) override;
  void read_header() override;
  void start_text() override;
  void start_new_message() override;

  void seek_first(int32_t number) override;
  void seek_next() override;
  void seek_prior() override;
  bool seek_found() override;

  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
  bool search_to_found() override;

  int32_t get_highest_number() override;
  void set_mail_type(uint8_t kind) override;
  uint16_t get_sub_area() override;
  void rewrite_header() override;
  void delete_message() override;
  void set_echoed(bool on) override;
  int32_t count_messages() override;
  int32_t get_last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t number) override;
  int32_t get_text_position() override;
  void set_text_position(int32_t position) override;

  // The error number of the last file step of open_base, lock_base,
  // read_header, start_text, rewrite_header (and so delete_message) or
  // write_message. kErrorMessageGone after an update whose message a pack
  // dropped or moved beyond recognition: nothing was written.
  uint16_t status() const { return status_; }
  uint16_t area_number() const { return area_number_; }
  const std::string& base_dir() const { return base_dir_; }
  const std::string& area_dir() const { return area_dir_; }

 private:
  std::string header_path() const;
  std::string text_path() const;
  // Records in the open header file; 0 when it is not open.
  int32_t record_count() const;
  bool header_in_range() const;
  // Reads the current record into the header; false when it could not.
  bool load_current_header();
  uint8_t export_mask() const;

  // Beside packs and other writers (ezycom_follow.cpp).
  // The writers' lock, nesting; released when the outermost holder lets go
  // (the error of closing the text file then, else 0).
  uint16_t take_writer_lock();
  uint16_t release_writer_lock();
  // After a pack replaced the header file: reopens the area's files and
  // moves the current message to its new number.
  uint16_t follow_replaced_header_file();
  // The records of the open header file for a walk, following a pack first
  // when the open file has lost its name.
  int32_t records_for_walk();
  // The new number of old message `number` (the live records at or below
  // it in the replaced file, still open); `survived` false when it was
  // deleted and so dropped.
  uint16_t live_records_up_to(int32_t number, int32_t* moved_to, bool* survived);
  // After a pack: true when the current record is the message loaded by
  // read_header, or when exactly one record at or below it is, which then
  // becomes current.
  bool find_loaded_message();
  uint16_t reopen_area_files();
  // rewrite_header's write, with the writers' lock held.
  uint16_t store_current_header();

  // Makes the text buffer hold `size` bytes (new bytes zero); false when
  // memory is short.
  bool make_text_room(size_t size);
  // Returns a buffer grown by a long text to its first size, zeroed.
  void reset_text_buffer();

  // write_message's steps.
  void pack_date_and_time();
  uint16_t append_text_and_header();
  void update_summary_files();
  void increase_area_count();

  BlockFile header_file_;      // msghNNN.bbs, records of 186 bytes
  std::string header_found_;   // its name as it exists, found when the area was opened
  BlockFile text_file_;        // msgtNNN.bbs, deny-none, for reading texts
  BlockFile text_write_file_;  // msgtNNN.bbs, deny-write, only while a message is written
  ezycom::EzycomHeader header_;
  // The current record as read_header (or the last write) found it: a
  // rewrite stores only what changed since, over what the file holds then.
  ezycom::EzycomHeader::Image loaded_{};
  bool loaded_valid_ = false;
  int32_t loaded_number_ = 0;
  int lock_depth_ = 0;         // nested holds of the writers' lock
  // A pack dropped the current message, or moved it beyond recognition;
  // current_number_ is then where a walk goes on from.
  bool current_gone_ = false;
  std::vector<uint8_t> text_buffer_;  // kTextBufferSize bytes at first, grown for longer texts
  int32_t text_pos_ = 0;
  int32_t text_held_ = 0;  // bytes of the current text that start_text read
  bool text_incomplete_ = false;
  bool build_overflow_ = false;  // put_char found no room for a character
  std::string base_dir_;
  std::string area_dir_;
  uint16_t area_number_ = 0;
  uint16_t status_ = 0;
  bool text_ended_ = false;
  int32_t current_number_ = 0;
  std::string search_name_;
  std::string search_handle_;
  uint8_t mail_type_ = kMailLocal;
  bool seek_ok_ = false;
  std::string date_text_;
  std::string time_text_;
  bool last_char_was_cr_ = true;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_
