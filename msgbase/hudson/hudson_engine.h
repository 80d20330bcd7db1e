// SPDX-License-Identifier: MIT
// HudsonEngine: one board of a Hudson message base, through the engine seam
// (msgbase/core/engine.h).
//
// The area path is the board number in its first three characters (blanks
// around the digits allowed: "001", "  7", "42 ") and the base directory
// after them. Cursors see only the messages whose index record carries the
// board; appended messages get it. Message numbers (the keys) are shared by
// all boards of the base, so one board's keys rise but have gaps.
//
// Writers of the base serialise through the lock bytes 407 and 406 of
// "msginfo.bbs", just past the info record (hudson_lock.h); the info record
// is reread when it is taken and written back when it is released. Every
// change takes it: appending, deleting and changing a header alike, so that
// a pack (which holds it from its first read to its last write) and every
// other writer see each change whole, and an older header is never written
// over a newer one. A change that takes the lock always releases it again,
// also when it fails. update and remove find their message again under the
// lock by its number, also after a pack moved it, and check that it is the
// message last read (a pack that renumbers gives its number to another);
// when it is not there any more they write nothing (kErrorMessageGone). A
// delete changes the header before the counts, which reach "msginfo.bbs"
// only when the lock is released: a small file "msginfo.chg" says meanwhile
// that the counts are being changed, and whoever takes the lock while it is
// there (its writer was killed) counts every board again. Readers take no
// lock: a message is appended text first and index record last, so a walk
// through the index never meets a message whose text is still missing.
// Opening a base never writes to it (unless it is missing and opened for
// writing: then it is created); records a dead writer left out that follow
// from the headers (index and recipient records) are written by the next
// writer.
//
// The header has no points and only the low 8 bits of each zone: points
// are FMPT and TOPT lines of the text, whole zones the INTL line of
// netmail (hudson_points.h). A cursor's header gives the whole addresses,
// completed from those lines, which is why it reads the message's text with
// the header (one read, kept for read_text). append writes the lines from
// the message's addresses. The time is "HH:MM": seconds are not kept.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_ENGINE_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_ENGINE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_records.h"

namespace morvalen {

namespace hudson {

// Error numbers of this format.
inline constexpr uint16_t kErrorInfoUnreadable = 1;       // open: no info record
inline constexpr uint16_t kErrorLockFailed = 5;           // the base lock was not had
inline constexpr uint16_t kErrorTextFileFull = 99;        // "msgtxt.bbs" has no room left
inline constexpr uint16_t kErrorInconsistent = 5000;      // the files do not agree
inline constexpr uint16_t kErrorBadBoard = 5001;          // board not within 1 to 200
inline constexpr uint16_t kErrorNumbersExhausted = 5002;  // no 16-bit number left to give out
inline constexpr uint16_t kErrorMessageGone = 5003;       // the message to change is not there any more

// Module settings, shared by every engine in every thread: set once before
// any base is opened, never while one is in use; nothing in the program
// changes them.
inline std::string export_dir;          // "echomail.bbs", "netmail.bbs"; empty: the base
inline bool commit_after_write = true;  // commit the files after each append
inline std::string last_read_dir;       // "lastread.bbs"; empty: the base directory

// check_base_files results.
inline constexpr int kBaseConsistent = 0;
inline constexpr int kBaseMissing = 1;
inline constexpr int kBaseInconsistent = 2;

class HudsonCursor;
class HudsonSearchCursor;
class LoadedMessage;

}  // namespace hudson

class HudsonEngine final : public Engine {
 public:
  HudsonEngine();
  ~HudsonEngine() override;

  const FormatRules& rules() const override;
  void set_path(const std::string& path) override;
  // An existing base; one that is missing is created when opened for
  // writing (an empty directory becomes an empty base), and is kNotFound
  // when opened read-only. Files that disagree in a way no writer at work
  // explains (under the base lock) are kDamaged (kErrorInconsistent).
  Status open(OpenMode mode) override;
  Status close() override;
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;
  std::unique_ptr<Cursor> cursor() override;
  Status append(const MessageValue& message, MessageKey* key) override;
  // Every header field is changed in place except what the text holds: an
  // address whose point (or a zone beyond the header's 8 bits) would have
  // to change in the FMPT, TOPT or INTL lines is refused ("orig", "dest"),
  // and so is setting `echoed` (the export lists are not written by an
  // update); a date outside the two-digit window 1980 to 2079 is refused
  // ("written"), its seconds are dropped. Reply numbers beyond 16 bits are
  // refused ("reply_to", "next_reply"); names and subject are cut to their
  // fields. A message deleted, or renumbered by a pack, since it was read
  // is kNotFound (kErrorMessageGone).
  Status update(MessageKey key, const HeaderChange& change) override;
  // Marks the message deleted and lowers the counts. A message already
  // deleted is kNotFound (kErrorMessageGone), and no count changes.
  Status remove(MessageKey key) override;
  Status lock() override;
  Status unlock() override;
  // total_msgs of "msginfo.bbs" as it is now (another program's count);
  // counted from the records when it says more than the records hold (an
  // info record that is not this base's), as the next writer counts again.
  int64_t count() override;
  // high_msg of the info record as last read (at open and under the lock).
  MessageKey highest() override;
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind kind) override { kind_ = kind; }
  uint16_t board() const override { return board_; }
  // Searches every board of the base, through the recipient records.
  std::unique_ptr<Cursor> addressed_to(const std::string& name, const std::string& handle) override;

  // The format's own operations, for its tools and tests.
  int check_base_files();  // hudson::kBaseConsistent, kBaseMissing, kBaseInconsistent
  uint16_t index_count();  // records of the open "msgidx.bbs"
  uint16_t total_count() const { return info_.total_msgs; }  // of the info in memory
  uint16_t lowest_number() const { return info_.low_msg; }
  // A user's whole last-read record (200 numbers); zeros beyond the file.
  void read_last_read_record(int32_t user, std::array<uint16_t, hudson::kBoardCount>& record);
  // The highest live number of every board, board b at [b - 1].
  void scan_board_highs(std::array<uint16_t, hudson::kBoardCount>& highs);
  // Appends a header record number to an export list ("echomail.bbs",
  // "netmail.bbs"), created when missing. A DOS error number or 0.
  uint16_t append_export_entry(const std::string& list_name, uint16_t header_record);

 private:
  friend class hudson::HudsonCursor;
  friend class hudson::HudsonSearchCursor;
  friend class hudson::LoadedMessage;

  bool read_only() const { return mode_ == OpenMode::kReadOnly; }
  Status refuse_change() const;
  Status format_error(uint16_t number, const std::string& path = {}) const;

  // Where the base's file `name` is read now: while a pack's switch is
  // still being finished, its new file (hudson_switch.h). Whether there is
  // a switch is looked for once per operation (look_for_switch), not once
  // per file.
  std::string file_path(const char* name) const;
  void look_for_switch();
  // A file only this system creates (the mark of a change of the counts),
  // looked for as this system spells it.
  std::string own_file(const char* name) const { return own_dir_ + name; }
  int check_files();
  uint16_t open_files();
  uint16_t reopen_files();
  uint16_t reopen_files_under_lock();
  // After the base lock is had: finishes a pack's switch that was left
  // unfinished and opens the files again when a pack replaced them while
  // they were open, so that nothing is written into a file that is no
  // longer the base's. False when that could not be done.
  bool follow_replaced_files();
  bool files_replaced();
  void close_files();
  bool only_derived_records_missing();
  int check_base_files_under_lock();

  bool read_info();
  // Gives up the lock without writing the info record back: a mark of a
  // change of the counts stays, and the next holder counts again.
  void release_lock_without_update();

  // Records of the current files.
  uint16_t read_header_at(uint32_t record, hudson::HudsonHeader* header);
  uint16_t write_message_records(uint32_t record, const hudson::HudsonHeader& header,
                                 bool* header_written);
  // Under the base lock: the record of the live message `key` and its
  // header as stored now; kErrorMessageGone when it is not there, is
  // deleted, or is another message than the one last read under its number.
  Status find_message(MessageKey key, uint32_t* record, hudson::HudsonHeader* stored);
  // What a cursor last read: an update of that message checks the record
  // against it, and looks at its record first.
  void remember(uint32_t record, const hudson::HudsonHeader& header);

  // The counts (hudson_counts.cpp): marking a change of them under way,
  // and counting every board again when one was left unfinished.
  void adjust_counts(uint8_t board, int delta);
  void begin_count_change();
  bool counts_add_up() const;
  bool counts_fit(const hudson::HudsonInfo& info);
  uint16_t count_live_messages(hudson::HudsonInfo* counted, bool finish_deletes);
  uint16_t recount_messages();
  uint16_t finish_deleted_record(uint32_t record, int64_t to_index_records);

  // Appending (hudson_write.cpp).
  uint16_t store_message(hudson::HudsonHeader* header, const std::vector<uint8_t>& blocks,
                         uint32_t* header_record);
  uint16_t rebuild_derived_records();
  void adopt_number(const hudson::HudsonHeader& header);
  void append_export_entry_of(const hudson::HudsonHeader& header, uint32_t record);
  void adopt_messages_of_dead_writers();
  void roll_back_append(uint32_t header_record, uint32_t start_block);
  void commit_files();

  std::string last_read_path() const;

  std::string path_;
  std::string dir_;      // as the area path names it, ending in a separator
  std::string own_dir_;  // resolved once the base is open, ending in "/"
  bool switch_pending_ = true;  // a switch record was there when last looked for
  uint16_t board_ = 0;   // 0 when the path names no board
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind kind_ = AreaKind::kLocal;

  BlockFile info_file_;
  BlockFile text_file_;
  BlockFile header_file_;
  BlockFile to_index_file_;
  BlockFile index_file_;
  bool open_ = false;
  int lock_depth_ = 0;
  // The holder of the lock has marked a change of the counts (or found one
  // unfinished and counted again); the mark goes once the info is written.
  bool counts_changing_ = false;
  // Counts the times the files were opened again after a pack replaced
  // them: record numbers from before mean nothing now.
  uint32_t generation_ = 0;
  hudson::HudsonInfo info_;

  struct Remembered {
    MessageKey key = 0;
    uint32_t record = 0;
    uint32_t generation = 0;
    hudson::HudsonHeader header;
  } seen_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_ENGINE_H_
