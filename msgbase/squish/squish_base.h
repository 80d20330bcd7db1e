// SPDX-License-Identifier: MIT
// SquishBase: the MessageBase of a Squish message area (records in
// squish_records.h).
//
// Messages are numbered two ways. The unique number (umsgid) is given once
// and never reused; it is what get_stored_number, seek_first and
// set_location use. The position is the message's record number in the
// index, 1 to message_count, closing up when a message is deleted; it is
// what get_message_number shows.
//
// Every change to the files follows one pattern under the base lock (one
// byte at offset 0 of the data file): taking the lock rereads the base
// header and the index, frames are changed in the data file directly, the
// base header and index are changed in memory, and releasing the lock
// writes both back. Readers take no lock; seek_first reloads the index.
// Three things keep that from costing the whole index per change:
// write_message keeps the index from its last unlock while the files show
// that nobody else has changed the base (lock_for_write); rewrite_header
// and delete_message of the message just read reread only the part of the
// index they change (lock_for_read_message); and only the records changed
// are written back. The steps of a change are ordered so that a writer
// killed between any two leaves a base that readers can read and that the
// next writer's lock mends (squish_repair.cpp); a program that only reads
// never writes.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "msgbase/squish/squish_records.h"

namespace morvalen {

// Error numbers of this format, kept as the object's last error or
// returned by open_base, write_message and create_base.
inline constexpr uint16_t kSquishIndexUnavailable = 100;  // open_base: no index file
inline constexpr uint16_t kSquishShortRead = 100;         // fewer bytes than the frame says
inline constexpr uint16_t kSquishDataFileOpen = 176;      // create_base on an open base
inline constexpr uint16_t kSquishIndexSeekFailed = 300;
inline constexpr uint16_t kSquishNoIndexTable = 999;
inline constexpr uint16_t kSquishHeaderTooLong = 1001;
inline constexpr uint16_t kSquishBadFrameOffset = 1002;  // a link points outside the frames
// rewrite_header, delete_message: the message whose header was read is no
// longer in the base as it was read (another program deleted or changed
// it); nothing was changed.
inline constexpr uint16_t kSquishMessageGone = 1003;
// write_message: the message would not fit in the data file, whose offsets
// and lengths are 32-bit (or its text could not be held in memory).
inline constexpr uint16_t kSquishTextTooLong = kErrorTextTooLong;

class SquishBase : public MessageBase {
 public:
  SquishBase();
  ~SquishBase() override;

  void set_base_path(const std::string& path) override;
  uint16_t open_base() override;
  uint16_t close_base() override;
  uint16_t create_base(uint16_t max_messages, uint16_t keep_days) override;
  bool base_exists() override;
  bool lock_base() override;
  bool unlock_base() override;

  void set_dest_address(const NetAddress& address) override;
  void set_orig_address(const NetAddress& address) override;
  void set_from(const std::string& name) override;
  void set_to(const std::string& name) override;
  void set_subject(const std::string& subject) override;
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
  size_t get_text_block(uint8_t* buffer, size_t capacity) override;
  std::string get_line(uint16_t max) override;
  bool text_incomplete() override;

  std::string get_from() override;
  std::string get_to() override;
  std::string get_subject() override;
  std::string get_date() override;
  std::string get_time() override;  // HH:MM:SS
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
  int32_t get_message_number() override;
  int32_t get_text_position() override;
  void set_text_position(int32_t position) override;

 protected:
  struct FreeFrame {
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: no free frame fits; offset is then end_offset
  };

  // The format's own operations, used only inside it, in their fixed order.
  virtual uint16_t open_data_file();
  virtual uint16_t open_index_file();
  virtual uint16_t close_data_file();
  virtual uint16_t close_index_file();
  virtual void read_base_header();
  virtual void write_base_header();
  virtual uint32_t get_first_frame();
  virtual uint32_t get_high_water();
  virtual void read_current_frame_header(uint32_t offset);
  virtual bool read_frame_header(SquishFrameHeader& header, uint32_t offset);
  virtual void write_current_frame_header(uint32_t offset);
  virtual bool write_frame_header(const SquishFrameHeader& header, uint32_t offset);
  virtual void unlink_frame(const SquishFrameHeader& header);
  virtual void link_frame_after(SquishFrameHeader& header, uint32_t offset, uint32_t next);
  virtual FreeFrame find_free_frame(uint32_t needed);
  virtual uint32_t get_next_frame();
  virtual void read_message_header(uint32_t frame_offset);
  virtual void write_message_header(uint32_t frame_offset);
  virtual void write_message_text(uint32_t frame_offset);
  virtual uint32_t name_hash(const std::string& text);
  virtual void read_message_text(uint32_t frame_offset);
  virtual void clear_message_text();
  virtual void load_index();
  virtual void save_index();
  virtual int32_t get_frame_offset();
  virtual uint32_t get_index_hash();
  virtual void change_attributes(bool on, uint32_t mask);
  virtual void build_free_cache();
  virtual uint32_t get_max_umsgid();

  // For tests of the format: the state the interface does not show.
  uint16_t last_error() const { return work_.last_error; }
  const std::string& base_path() const { return work_.base_path; }
  const SquishBaseHeader& base_header() const { return work_.base_header; }
  const std::vector<SquishIndexRecord>& index_table() const { return index_; }
  int32_t current_position() const { return work_.position; }

 private:
  struct SquishWork {
    std::string base_path;      // absolute, without extension
    // The text read or being built; it grows to the longest text met, so
    // that every text is delivered and stored whole.
    std::vector<uint8_t> text;
    bool text_incomplete = false;  // the text read could not be had whole
    bool text_overflow = false;    // the text being built could not be held
    uint16_t last_error = 0;
    BlockFile data_file;   // record size 1
    BlockFile index_file;  // record size 12
    // The files opened: the base's own, or while an interrupted pack's
    // switch is unfinished its staged files, which are then the base
    // (squish_pack.h). Empty before the first open: the base's own.
    std::string data_name, index_name;
    bool on_staged_files = false;
    SquishBaseHeader base_header;
    SquishLayout layout;  // this base's lengths, taken when it is opened
    bool locked = false;
    bool free_cache_valid = false;
    size_t free_cache_count = 0;
    SquishFrameHeader frame_header;      // of the current message
    SquishMessageHeader message_header;  // of the current message, or being built
    uint32_t text_length = 0;            // bytes loaded, or characters stored when building
    uint32_t text_position = 0;          // 1-based position of the next character read
    bool end_of_text = false;
    int32_t position = 0;  // index record number; 0 = before the first
    // True right after the message at `position` was deleted: the position
    // already designates the message that followed, which seek_next must
    // not pass over.
    bool position_after_delete = false;
    std::string date_text;
    std::string time_text;
    uint32_t frame_offset = 0;   // of the message whose header was read last
    uint32_t umsgid = 0;         // of that message
    bool header_loaded = false;  // both headers of that message were read whole
    std::string search_name_1, search_name_2;
    uint32_t search_hash_1 = 0, search_hash_2 = 0;
  };

  std::string file_name(const char* extension) const;
  void choose_files();
  void reopen_files();
  void follow_pack_switch();
  bool finish_interrupted_pack();
  bool position_valid() const;
  const SquishIndexRecord& record_at(int32_t position) const { return index_[position - 1]; }
  bool frame_in_bounds(uint32_t offset) const;
  void set_error_if(uint16_t error);
  void take_base_lock();
  bool lock_for_read_message(bool with_following_records);
  bool index_outdated();
  void reload_index_unlocked();
  bool window_holds(int64_t offset, uint32_t count) const;
  bool text_in_window() const;
  bool find_current_message_again();
  void remember_seen_header(const uint8_t* bytes);
  bool follow_moved_message(uint32_t frame_offset);
  SquishIndexRecord* record_as_read();
  bool load_index_part(bool with_following_records);
  SquishIndexRecord* find_index_record(uint32_t umsgid, bool with_frame);
  void delete_by_umsgid(uint32_t umsgid);
  void remove_index_record(int32_t position);
  void mark_records_moving();
  void mark_index_dirty(uint32_t first, uint32_t end);
  void forget_index_image();
  void purge_to_maximum();
  void add_to_free_cache(uint32_t offset, uint32_t length);
  void link_at_end_of_message_chain(SquishFrameHeader& header, uint32_t offset);
  bool lock_for_write();
  bool index_cache_current();
  void remember_index_cache();
  bool append_index_record(const SquishIndexRecord& record);
  bool write_whole_frame(const SquishFrameHeader& frame, uint32_t offset);
  bool save_index_removal(int32_t position);
  // Repairs (squish_repair.cpp): run by a writer under the lock only.
  void repair_unfinished_change(uint32_t header_count);
  bool base_looks_whole(uint32_t header_count);
  bool start_cut_base();
  void rebuild_chains(bool records_were_moving);
  uint32_t data_file_size();
  uint16_t read_data(int64_t offset, uint8_t* out, uint32_t count, uint32_t* got);
  void drop_window();
  const uint8_t* window_at(int64_t offset, uint32_t count, uint32_t* got, uint16_t* error);
  bool keep_text_out_of_window();
  const uint8_t* text_bytes() const;
  SquishBaseHeader fresh_base_header(uint16_t max_messages, uint16_t keep_days) const;

  SquishWork work_;
  std::vector<SquishIndexRecord> index_;  // record n is position n
  bool index_table_ok_ = false;
  // The part of the index file read under the lock: index_image_records_
  // records from record index_image_first_ on (the whole file after
  // load_index), of a file then index_file_records_ records long;
  // index_image_to_end_ when the part runs to its end. Only the records of
  // that part changed in memory since (index_dirty_first_ up to
  // index_dirty_end_) are written back, and the file is cut at the new
  // count only when the part runs to its end. The byte buffer is kept for
  // the next load and save.
  std::vector<uint8_t> index_bytes_;
  uint32_t index_image_first_ = 0;
  uint32_t index_image_records_ = 0;
  uint32_t index_file_records_ = 0;
  bool index_image_to_end_ = true;
  // Records the last load_index dropped as leftovers of a killed writer:
  // while there are any, positions in memory are not the file's.
  size_t index_leftovers_ = 0;
  uint32_t index_dirty_first_ = UINT32_MAX;
  uint32_t index_dirty_end_ = 0;
  // What the files held when this object last released the lock after a
  // write: the base header's bytes and the index file's size and
  // modification time. While all three are still so, nobody has changed
  // the base since, and the index in memory is the file's.
  bool index_cache_valid_ = false;
  bool index_from_cache_ = false;
  bool header_read_ok_ = false;  // the last read_base_header got a whole header  // the lock held now kept the table in memory
  std::array<uint8_t, kSquishMaxBaseHeaderLength> cached_header_bytes_{};
  std::array<uint8_t, kSquishMaxBaseHeaderLength> read_header_bytes_{};
  int64_t cached_index_size_ = -1;
  int64_t cached_index_modified_ns_ = 0;
  std::vector<uint8_t> frame_out_;
  // The base header's bytes when the index in memory was last the file's
  // (an index read without the lock, or this object's own unlock): a
  // reader that finds them changed reads the index again before it trusts
  // a frame offset from it, as a pack or another program's delete may
  // have moved or reused the frames since.
  std::array<uint8_t, kSquishMaxBaseHeaderLength> seen_header_bytes_{};
  bool seen_header_valid_ = false;
  bool lock_found_seen_header_ = false;  // the lock held now found them unchanged
  // The message header's bytes as read_message_header read them last, and
  // as read_header (or this object's own rewrite or write) left them for
  // the current message: an update finds a message a pack moved by its
  // unique number and changes it only when its header is still these bytes.
  std::array<uint8_t, kSquishMessageHeaderSize> message_header_bytes_{};
  std::array<uint8_t, kSquishMessageHeaderSize> header_as_read_{};
  // The frame header this object wrote last, kept exact through its own
  // later writes to that frame: while nobody else has changed the base
  // (index_from_cache_), linking the next message after it needs no read.
  uint32_t last_written_frame_ = 0;
  SquishFrameHeader last_written_header_;
  // The window of the data file that reads go through (see read_data).
  std::vector<uint8_t> window_;
  int64_t window_start_ = 0;
  uint32_t window_count_ = 0;
  // The text of the message read last lies in the window from
  // text_window_offset_ on, not in the text buffer.
  bool text_in_window_ = false;
  size_t text_window_offset_ = 0;
  std::vector<FreeFrame> free_cache_;  // kSquishFreeCacheEntries; {0, 0} = empty
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
