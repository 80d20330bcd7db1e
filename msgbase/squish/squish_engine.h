// SPDX-License-Identifier: MIT
// SquishEngine: the engine (msgbase/core/engine.h) of a Squish message area
// (records in squish_records.h), and SquishCursor, its walk.
//
// Keys are the messages' unique numbers (umsgid), given once and never
// reused, so a key stays with its message whatever is deleted around it.
// The number shown to people (Header::shown) is the message's position in
// the index, 1 to message_count, which closes up after a delete.
//
// A message's data is a frame: the message header, then the control area
// (control lines, each behind 0x01, none ending in a line end, the run
// ended by one NUL, all of it counted in the frame's control_length, as
// every other Squish program writes them), then the text, which ends at its
// first NUL or at the end of the frame's data. The SEEN-BY and PATH lines
// stay at the end of the text, where Squish mail carries them.
//
// Every change to the files follows one pattern under the base lock (one
// byte at offset 0 of the data file): taking the lock rereads the base
// header and the index, frames are changed in the data file directly, the
// base header and index are changed in memory, and releasing the lock
// writes both back. Readers take no lock; a seek reloads the index. Three
// things keep that from costing the whole index per change: an append
// keeps the index from this engine's last unlock while the files show
// that nobody else has changed the base (lock_for_write); an update or
// remove of the message a cursor has just read rereads only the part of the
// index it changes (lock_for_read_message); and only the records changed
// are written back. The steps of a change are ordered so that a writer
// killed between any two leaves a base that readers can read and that the
// next writer's lock mends (squish_repair.cpp); an engine that only reads
// never writes.
//
// Threads: as every engine (engine.h). The layout settings of
// squish_records.h are per thread.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_ENGINE_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_ENGINE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "msgbase/squish/squish_records.h"

namespace morvalen {

// Error numbers of this format, the numbers of the statuses the engine
// gives (and of the interface's results over it).
inline constexpr uint16_t kSquishIndexUnavailable = 100;  // open: no index file
inline constexpr uint16_t kSquishShortRead = 100;         // fewer bytes than the frame says
inline constexpr uint16_t kSquishDataFileOpen = 176;      // create on an open base
inline constexpr uint16_t kSquishIndexSeekFailed = 300;
inline constexpr uint16_t kSquishNoIndexTable = 999;
// open: the base header's length is not one of a Squish base header (132
// to 356 bytes).
inline constexpr uint16_t kSquishHeaderTooLong = 1001;
inline constexpr uint16_t kSquishBadFrameOffset = 1002;  // a link points outside the frames
// update, remove: the message read is no longer in the base as it was read
// (another program deleted or changed it); nothing was changed.
inline constexpr uint16_t kSquishMessageGone = 1003;
// open: the base header holds what no Squish base header does (a frame
// header shorter than 28 bytes, a chain starting inside the base header).
inline constexpr uint16_t kSquishNotASquishHeader = 1004;
// open: the index names no frame of the data file; the walk: a record
// names a frame that is not there, or the unique numbers stop ascending.
inline constexpr uint16_t kSquishDamagedIndex = 1005;
// append: a control line holding a line end or a 0x01, which the control
// area cannot keep as one line.
inline constexpr uint16_t kSquishBadControlLine = 1006;
// update: a field Squish cannot change in place (it keeps no cost).
inline constexpr uint16_t kSquishCannotChange = 1007;
// append: the message would not fit in the data file, whose offsets and
// lengths are 32-bit (or its text could not be held in memory).
inline constexpr uint16_t kSquishTextTooLong = kErrorTextTooLong;

class SquishCursor;

class SquishEngine final : public Engine {
 public:
  SquishEngine();
  ~SquishEngine() override;

  const FormatRules& rules() const override;
  // The path is made absolute, "." and ".." resolved, and an extension the
  // area names itself (".sqd", ".sqi", ".sql") dropped (squish_files.h).
  void set_path(const std::string& path) override;
  Status open(OpenMode mode) override;
  Status close() override;
  // Squish keeps both limits in its base header (16 bits each).
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;
  std::unique_ptr<Cursor> cursor() override;
  // Header fields as the message header holds them (names cut to 34
  // characters, the subject to 71; the date in two-second steps in the DOS
  // packed date, whole in the written date's text), the control lines in
  // the control area, the body, then the trailer, then a NUL, in the text.
  Status append(const MessageValue& message, MessageKey* key) override;
  // Every header field but the cost (Squish has none) can be changed in
  // place.
  Status update(MessageKey key, const HeaderChange& change) override;
  Status remove(MessageKey key) override;
  Status lock() override;
  Status unlock() override;
  // message_count of the base header as the file holds it now.
  int64_t count() override;
  // next_umsgid - 1.
  MessageKey highest() override;
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind) override {}
  // Through the index's recipient hashes: only records whose hash is one
  // of the names' have their headers read.
  std::unique_ptr<Cursor> addressed_to(const std::string& name,
                                       const std::string& handle) override;

  // For tests and the format's own tools: what the engine holds.
  const std::string& base_path() const { return base_path_; }
  const SquishBaseHeader& base_header() const { return base_header_; }
  const std::vector<SquishIndexRecord>& index_table() const { return index_; }

 private:
  friend class SquishCursor;

  struct FreeFrame {
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: no free frame fits; offset is then end_offset
  };

  // A cursor's window of the data file (see read_data). It holds the file
  // as it was when it was read, and counts only while the engine's
  // window_epoch_ is the one it was read in: the epoch moves whenever this
  // engine writes to the file, takes the lock or reads the index again,
  // the moments at which reading starts from the base as it is.
  struct Window {
    std::vector<uint8_t> bytes;
    int64_t start = 0;
    uint32_t count = 0;
    uint64_t epoch = 0;
  };

  // The message this engine stored last, as it wrote it: a cursor put on
  // it right after (the interface makes a new message current) takes its
  // headers from here instead of reading them back, while nobody has
  // changed the base since (the base header as this engine left it) and
  // this engine has written nothing else.
  struct JustWritten {
    bool valid = false;
    uint32_t umsgid = 0;
    uint32_t frame_offset = 0;
    SquishFrameHeader frame;
    std::array<uint8_t, kSquishMessageHeaderSize> header{};
  };

  // What a cursor read of a message last: an update or remove of that
  // message finds it again from here, and follows it where a pack moved it
  // only while its header is still these bytes.
  struct ReadMark {
    uint32_t umsgid = 0;
    uint32_t frame_offset = 0;
    int32_t position = 0;
    bool whole = false;  // both headers were read whole
    std::array<uint8_t, kSquishMessageHeaderSize> header{};
  };

  // Files and the base header.
  std::string file_name(const char* extension) const { return base_path_ + extension; }
  uint16_t open_data_file();
  uint16_t open_index_file();
  void close_data_file();
  void close_index_file();
  Status check_layout();
  void read_base_header();
  void write_base_header();
  SquishBaseHeader fresh_base_header(uint32_t max_messages, uint16_t keep_days) const;
  uint32_t data_file_size();
  Status failure(uint16_t number) const;

  // A pack's switch to its packed files.
  void choose_files();
  void reopen_files();
  void follow_pack_switch();
  bool finish_interrupted_pack();

  // The base lock.
  void take_base_lock();
  bool lock_for_write();
  bool lock_for_read_message(bool with_following_records);
  bool unlock_base();
  Status take_change_lock(bool of_read_message, bool with_following_records, bool* took);
  void release_change_lock(bool took);
  bool index_cache_current();
  void remember_index_cache();

  // Frames.
  bool frame_in_bounds(uint32_t offset) const;
  bool read_frame_header(SquishFrameHeader& header, uint32_t offset, Window* window = nullptr);
  bool write_frame_header(const SquishFrameHeader& header, uint32_t offset);
  void unlink_frame(const SquishFrameHeader& header);
  void link_frame_after(SquishFrameHeader& header, uint32_t offset, uint32_t next);
  void link_at_end_of_message_chain(SquishFrameHeader& header, uint32_t offset);
  bool read_message_header(uint32_t frame_offset, SquishMessageHeader* header,
                           std::array<uint8_t, kSquishMessageHeaderSize>* bytes,
                           Window* window = nullptr);
  bool write_message_header(const SquishMessageHeader& header, uint32_t frame_offset);
  bool write_whole_frame(const SquishFrameHeader& frame, const SquishMessageHeader& header,
                         const std::vector<uint8_t>& data, uint32_t offset);
  uint16_t read_data(int64_t offset, uint8_t* out, uint32_t count, uint32_t* got,
                     Window* window);
  const uint8_t* window_at(Window& window, int64_t offset, uint32_t count, uint32_t* got,
                           uint16_t* error);
  bool window_holds(const Window& window, int64_t offset, uint32_t count) const;
  // Every write of this engine: the windows are stale, and so is what it
  // wrote last.
  void drop_window() {
    ++window_epoch_;
    just_written_.valid = false;
  }

  // The index.
  void load_index();
  bool load_index_part(bool with_following_records);
  void save_index();
  void reload_index_unlocked();
  bool index_outdated();
  void remember_seen_header(const uint8_t* bytes);
  void index_changed();
  bool position_valid() const {
    return position_ >= 1 && static_cast<size_t>(position_) <= index_.size();
  }
  const SquishIndexRecord& record_at(int32_t position) const { return index_[position - 1]; }
  void mark_index_dirty(uint32_t first, uint32_t end);
  void forget_index_image();
  SquishIndexRecord* find_index_record(uint32_t umsgid, bool with_frame);
  bool append_index_record(const SquishIndexRecord& record);
  void remove_index_record(int32_t position);
  void mark_records_moving();

  // Changes.
  void aim_at(MessageKey key);
  SquishIndexRecord* record_as_read();
  bool follow_moved_message(uint32_t frame_offset);
  void delete_by_umsgid(uint32_t umsgid);
  void purge_to_maximum();
  FreeFrame find_free_frame(uint32_t needed);
  void add_to_free_cache(uint32_t offset, uint32_t length);
  void build_free_cache();

  // Repairs (squish_repair.cpp): run by a writer under the lock only.
  void repair_unfinished_change(uint32_t header_count);
  bool base_looks_whole(uint32_t header_count);
  bool start_cut_base();
  void rebuild_chains(bool records_were_moving);

  std::string base_path_;  // absolute, without extension
  bool read_only_ = false;
  bool opened_ = false;
  // The last error of the steps below, as the format's number; the public
  // operations turn it into their status.
  uint16_t last_error_ = 0;
  BlockFile data_file_;   // record size 1
  BlockFile index_file_;  // record size 12
  // The files opened: the base's own, or while an interrupted pack's
  // switch is unfinished its staged files, which are then the base
  // (squish_pack.h). Empty before the first open: the base's own.
  std::string data_name_, index_name_;
  bool on_staged_files_ = false;
  SquishBaseHeader base_header_;
  SquishLayout layout_;  // this base's lengths, taken when it is opened
  bool locked_ = false;  // the lock byte is held
  int lock_depth_ = 0;   // lock() calls not yet undone by unlock()

  // The message an update or remove works on, under the lock: its index
  // position (0 when not known), unique number and frame, and its header's
  // bytes as a cursor read them (header_loaded_ when there are such).
  int32_t position_ = 0;
  uint32_t umsgid_ = 0;
  uint32_t frame_offset_ = 0;
  bool header_loaded_ = false;
  std::array<uint8_t, kSquishMessageHeaderSize> header_as_read_{};
  ReadMark read_mark_;
  JustWritten just_written_;

  std::vector<SquishIndexRecord> index_;  // record n is position n
  bool index_table_ok_ = false;
  // True when the unique numbers ascend along the index as loaded: seeks
  // then search it by halves.
  bool index_ascending_ = true;
  // Moves whenever the index in memory changes: a cursor finds its message
  // again by its key when the generation is not the one it saw.
  uint64_t index_generation_ = 1;
  uint64_t window_epoch_ = 1;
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
  // What the files held when this engine last released the lock after a
  // write: the base header's bytes and the index file's size and
  // modification time. While all three are still so, nobody has changed
  // the base since, and the index in memory is the file's.
  bool index_cache_valid_ = false;
  bool index_from_cache_ = false;  // the lock held now kept the table in memory
  bool header_read_ok_ = false;    // the last read_base_header got a whole header
  std::array<uint8_t, kSquishMaxBaseHeaderLength> cached_header_bytes_{};
  std::array<uint8_t, kSquishMaxBaseHeaderLength> read_header_bytes_{};
  int64_t cached_index_size_ = -1;
  int64_t cached_index_modified_ns_ = 0;
  std::vector<uint8_t> frame_out_;
  // The base header's bytes when the index in memory was last the file's
  // (an index read without the lock, or this engine's own unlock): a reader
  // that finds them changed reads the index again before it trusts a frame
  // offset from it, as a pack or another program's delete may have moved
  // or reused the frames since.
  std::array<uint8_t, kSquishMaxBaseHeaderLength> seen_header_bytes_{};
  bool seen_header_valid_ = false;
  bool lock_found_seen_header_ = false;  // the lock held now found them unchanged
  // The frame header this engine wrote last, kept exact through its own
  // later writes to that frame: while nobody else has changed the base
  // (index_from_cache_), linking the next message after it needs no read.
  uint32_t last_written_frame_ = 0;
  SquishFrameHeader last_written_header_;
  bool free_cache_valid_ = false;
  size_t free_cache_count_ = 0;
  std::vector<FreeFrame> free_cache_;  // kSquishFreeCacheEntries; {0, 0} = empty
};

// The message header's fields as the engine's values, and back.
// Attribute::echoed is the inverse of the scanned bit. The written date is
// the packed date's, in two-second steps, with the second of the written
// date's text where that text is the same moment.
Attributes squish_attributes(uint32_t bits);
uint32_t squish_attribute_bits(uint32_t bits, const Attributes& set, const Attributes& clear);
DateTime squish_written(uint32_t date_written, const uint8_t* date_text);
// Both the packed date and its text; a date without a year is the present
// moment, and a year the packed date cannot hold (1980 to 2107) the
// nearest it can.
void set_squish_written(const DateTime& when, SquishMessageHeader* header);
// From the message header's 238 bytes.
void squish_header_values(const uint8_t* message_header, Header* header);

// The control lines of a control area, in their order, without 0x01 (see
// above). Bytes that are not control lines (an area that does not begin
// with 0x01, a line holding other control characters) are not taken for
// lines.
std::vector<std::string> squish_control_lines(const uint8_t* area, size_t size);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_ENGINE_H_
