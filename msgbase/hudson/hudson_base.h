// SPDX-License-Identifier: MIT
// HudsonBase: one board of a Hudson message base.
//
// The AreaId text after the letter H is the board number in its first three
// characters (blanks around the digits allowed: "001", "  7", "42 ") and the
// base directory after them. Seeks see only the messages whose index record
// carries the board; written messages get it. Message numbers are shared by
// all boards of the base, so one board's numbers rise but have gaps.
//
// Writers of the base serialise through the lock bytes 407 and 406 of
// "msginfo.bbs", just past the info record (hudson_lock.h); the info record
// is reread when it is taken and written back when it is released. Every
// change takes it: appending, deleting and rewriting a header alike, so that
// a pack (which holds it from its first read to its last write) and every
// other writer see each change whole, and an older header is never written
// over a newer one. An operation that takes the lock always releases it
// again, also when it fails. An update (rewrite_header, delete_message)
// finds its message again under the lock, also after a pack moved it; when
// the message is not there any more it writes nothing and keeps
// kErrorMessageGone (last_update_error). A delete changes the header before
// the counts, which reach "msginfo.bbs" only when the lock is released: a
// small file "msginfo.chg" says meanwhile that the counts are being changed,
// and whoever takes the lock while it is there (its writer was killed)
// counts every board again. Readers take no lock: a message is
// appended text first and index record last, so a walk through the index
// never meets a message whose text is still missing. Opening a base never
// writes to it; records a dead writer left out that follow from the headers
// (index and recipient records) are written by the next writer.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

namespace hudson {

// Error numbers of this format.
inline constexpr uint16_t kErrorInfoUnreadable = 1;       // open_base: no info record
inline constexpr uint16_t kErrorLockFailed = 5;           // the base lock was not had
inline constexpr uint16_t kErrorTextFileFull = 99;        // "msgtxt.bbs" has no room left
inline constexpr uint16_t kErrorInconsistent = 5000;      // the files do not agree
inline constexpr uint16_t kErrorBadBoard = 5001;          // board not within 1 to 200
inline constexpr uint16_t kErrorNumbersExhausted = 5002;  // no 16-bit number left to give out
inline constexpr uint16_t kErrorMessageGone = 5003;       // the message to update is not there any more

// Module settings, shared by every HudsonBase in every thread: set once
// before any base is opened, never while one is in use; nothing in the
// program changes them.
inline std::string export_dir;          // "echomail.bbs", "netmail.bbs"; empty: the base
inline bool commit_after_write = true;  // commit the files after each write_message
inline std::string last_read_dir;       // "lastread.bbs"; empty: the base directory

// check_base_files results.
inline constexpr int kBaseConsistent = 0;
inline constexpr int kBaseMissing = 1;
inline constexpr int kBaseInconsistent = 2;

}  // namespace hudson

class HudsonBase : public MessageBase {
 public:
  HudsonBase();
  ~HudsonBase() override;

  void set_base_path(const std::string& path) override;
  uint16_t open_base() override;
  uint16_t close_base() override;
  uint16_t create_base(uint16_t max_messages, uint16_t keep_days) override;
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

  // The builder grows block by block; text beyond 65535 full blocks is
  // not kept, and write_message then refuses the message.
  void put_char(uint8_t c) override;
  uint16_t write_message() override;

  uint8_t get_char() override;
  bool end_of_text() override;
  std::string get_line(uint16_t max) override;
  // True when start_text could not read all num_blocks blocks of the text.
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

  // A number of 0 or below starts at the board's lowest message.
  void seek_first(int32_t number) override;
  void seek_next() override;
  void seek_prior() override;
  bool seek_found() override;

  // Searches every board of the base, through the recipient records.
  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
  bool search_to_found() override;

  int32_t get_highest_number() override;
  void set_mail_type(uint8_t kind) override;
  uint16_t get_sub_area() override;
  // Stores the header in place, under the base lock. Never changes
  // whether the message is deleted: one deleted since it was read is not
  // written (kErrorMessageGone).
  void rewrite_header() override;
  // Marks the message deleted and lowers the counts, under the base lock.
  // Deleting a deleted message changes no count.
  void delete_message() override;
  // What the last rewrite_header or delete_message met: 0 when it stored
  // its change, else the error (kErrorLockFailed, kErrorMessageGone, a DOS
  // error); nothing of the change was stored then unless a write failed.
  uint16_t last_update_error() const { return update_error_; }
  void set_echoed(bool on) override;
  int32_t count_messages() override;
  int32_t get_last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t number) override;
  int32_t get_text_position() override;
  void set_text_position(int32_t position) override;

 protected:
  // The format's own operations.
  uint16_t seek_files_to_end();
  uint16_t seek_record(uint32_t record);
  int check_base_files();  // hudson::kBaseConsistent, kBaseMissing, kBaseInconsistent
  uint16_t append_export_entry(const std::string& list_name, uint16_t header_record);
  uint16_t get_index_count();
  uint16_t get_total_count();
  int32_t get_lowest_number();
  // A user's whole last-read record (200 numbers); zeros beyond the file.
  void read_last_read_record(int32_t user, std::array<uint16_t, hudson::kBoardCount>& record);
  // The highest live number of every board, board b at [b - 1].
  void scan_board_highs(std::array<uint16_t, hudson::kBoardCount>& highs);

 private:
  static constexpr uint32_t kWindowRecords = 250;        // index records per window
  static constexpr uint32_t kSearchWindowRecords = 100;  // recipient records per search window

  // A place in the text buffer: byte `pos` (from 1) of block `block` (from 1).
  struct TextPosition {
    uint16_t block = 1;
    uint16_t pos = 1;
  };

  // Where the base's file `name` is read now: while a pack's switch is
  // still being finished, its new file (hudson_switch.h).
  std::string file_path(const char* name) const;
  // After the base lock is had: finishes a pack's switch that was left
  // unfinished and opens the files again when a pack replaced them while
  // this object had them open, so that nothing is written into a file that
  // is no longer the base's. False when that could not be done.
  bool follow_replaced_files();
  bool files_replaced();
  uint16_t reopen_files();
  uint16_t reopen_files_under_lock();
  // The current message's record again, found by its number, after a pack
  // moved the records; false when it is not there any more.
  bool find_record_again(uint16_t number);
  // Under the base lock: the current message's header as stored now, its
  // record found again after a pack; kErrorMessageGone when the record
  // holds another message (or none).
  uint16_t find_current_message(hudson::HudsonHeader* stored);
  // Writes the header in memory and the recipient and index records that
  // follow from it at the current record; `header_written` tells whether
  // the header got there.
  uint16_t write_current_records(bool* header_written);
  std::string last_read_path() const;

  // The text being read.
  uint16_t readable_blocks() const;
  bool is_valid(const TextPosition& at) const;
  void normalize(TextPosition& at) const;
  // Makes the text buffer hold `blocks` blocks (new bytes zero); false
  // when memory is short.
  bool make_text_room(uint32_t blocks);
  // Returns a buffer grown by a long text to its first size, zeroed.
  void reset_text_buffer();
  // Block numbers count from 1; callers keep them within the buffer.
  static size_t block_start(uint16_t block) {
    return static_cast<size_t>(block - 1) * hudson::kTextBlockSize;
  }
  uint8_t block_length(uint16_t block) const { return text_buffer_[block_start(block)]; }
  uint8_t char_at(const TextPosition& at) const {
    return text_buffer_[block_start(at.block) + at.pos];
  }

  // The index window.
  void load_window(uint32_t count);
  bool qualifies_next(const hudson::HudsonIndexRecord& record) const;
  bool qualifies_prior(const hudson::HudsonIndexRecord& record) const;

  bool only_derived_records_missing();
  int check_base_files_under_lock();
  uint16_t rebuild_derived_records();
  uint16_t read_header_at(uint32_t record, hudson::HudsonHeader* header);
  void adopt_number(const hudson::HudsonHeader& header);
  void append_export_entry_of(const hudson::HudsonHeader& header, uint32_t record);
  void adopt_messages_of_dead_writers();

  // Info record and the current message's records.
  bool read_info();
  uint16_t write_header_record();
  uint16_t write_to_index_record(const uint8_t* record);
  uint16_t write_index_record(uint16_t number, uint8_t board);
  void adjust_counts(uint8_t board, int delta);
  // The counts (hudson_counts.cpp): marking a change of them under way,
  // and counting every board again when one was left unfinished.
  void begin_count_change();
  bool counts_add_up() const;
  uint16_t recount_messages();
  uint16_t finish_deleted_record(uint32_t record, int64_t to_index_records);
  void release_lock_without_update();
  void close_files();

  void load_points();

  // Writing.
  void keep_builder_in_bounds();
  void set_msg_attr(uint8_t mask, bool on);
  void set_net_attr(uint8_t mask, bool on);
  void apply_mail_type();
  uint16_t append_message(uint32_t* header_record);
  void roll_back_append(uint32_t header_record, uint32_t start_block);
  void commit_files();

  // Search.
  bool search_matches(const std::string& recipient) const;
  uint16_t load_search_window();

  std::string base_dir_;
  uint16_t board_number_ = 0;

  BlockFile info_file_;
  BlockFile text_file_;
  BlockFile header_file_;
  BlockFile to_index_file_;
  BlockFile index_file_;
  bool is_open_ = false;
  bool is_locked_ = false;
  // A pack replaced the files since the current record was found: the
  // next update finds its message again, the next seek starts over.
  bool records_moved_ = false;

  hudson::HudsonHeader header_;
  // The current message's header as last read or written: what an update
  // checks the stored record against, whatever the setters changed since.
  hudson::HudsonHeader header_as_read_;
  uint32_t as_read_record_ = UINT32_MAX;  // its record then
  uint16_t update_error_ = 0;
  // This lock holder has marked a change of the counts (or found one
  // unfinished and counted again); the mark goes once the info is written.
  bool counts_changing_ = false;
  hudson::HudsonInfo info_;
  std::vector<uint8_t> record_buffer_;  // one record of the largest size

  uint32_t current_record_ = 0;
  // Index window: records [window_start_, window_start_ + window_count_).
  std::vector<uint8_t> window_bytes_;
  std::vector<hudson::HudsonIndexRecord> index_window_;
  uint32_t window_count_ = 0;
  int32_t window_pos_ = 0;  // from 1
  uint32_t window_start_ = 0;
  bool seek_ended_ = true;
  uint16_t last_number_ = 0;

  // Text buffer: the blocks read or being built; 64 at first, grown for a
  // longer text.
  std::vector<uint8_t> text_buffer_;
  uint16_t loaded_blocks_ = 0;  // blocks read by start_text
  bool text_incomplete_ = false;
  bool build_overflow_ = false;  // put_char had no block left for a character
  TextPosition text_at_;        // while building: pos counts the block's characters
  bool text_ended_ = true;
  bool last_char_was_cr_ = true;

  uint16_t orig_point_ = 0;
  uint16_t dest_point_ = 0;
  // False from read_header until the points are taken from the text's
  // FMPT and TOPT lines, which happens when they are first asked for.
  bool points_known_ = true;
  bool export_flag_ = false;
  uint8_t mail_type_ = kMailLocal;

  // Addressed-to search over a window of recipient records.
  struct SearchState {
    uint32_t count = 0;
    uint32_t start = 0;
    int32_t pos = 1;
    bool found = false;
    std::string name;
    std::string handle;
    std::vector<uint8_t> records;
  } search_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_BASE_H_
