// SPDX-License-Identifier: MIT
// MsgDirEngine: the engine (msgbase/core/engine.h) of an FTS-0001 *.MSG
// directory, where every message is a file of its own named after its
// number, and MsgDirCursor, its walk.
//
// Numbers. There is no index: the directory's listing is the only one, kept
// between searches while the directory does not change (msgdir_numbers.h).
// A message's key is its number. A renumbering pack moves messages to other
// numbers, so an engine that changes a message it has read (update,
// remove) changes that message wherever it went, found by its file, never
// another message that took its number meanwhile.
//
// Reading. A cursor loads the file it stands on with one read into a
// buffer of its own (grown for a longer file), on the first look at its
// header or text: the header, the zones and points of the INTL, FMPT and
// TOPT lines of the text, and the text itself (up to its NUL) as a view
// into that buffer.
//
// Writing. A new message is written whole before it gets a number (from a
// file without a name where the file system can make one, else under a
// work name), and takes the first free number above the highest, never
// replacing a file: other *.MSG programs store into the directory without
// any lock. An update writes only the header fields it changes, in place.
//
// Locks. append, update, remove and set_last_read, and lock()/unlock()
// around several of them, hold the base lock among our own programs
// (msgdir_lock.h); other programs take none and are not kept out.
//
// Threads: one engine and its cursors belong to one thread at a time.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_ENGINE_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/msgdir/msgdir_lock.h"
#include "msgbase/msgdir/msgdir_numbers.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "platform/platform.h"

namespace morvalen {

class MsgDirEngine;

// A message file as a cursor loaded it.
struct MsgDirLoaded {
  int32_t number = 0;
  // The file, by device and inode: where an update finds it again.
  platform::PathInfo file;
  // The bytes read: the header (zero-filled when the file is shorter) and
  // the text up to `text_end`, the offset of the NUL that ends it or of
  // the end of what was read.
  const uint8_t* bytes = nullptr;
  size_t text_end = 0;
  // The NUL that ends the text was read (or the file ended before it).
  bool whole = false;
  // When it was loaded, in the engine's count of loads: of two cursors
  // that loaded one number, the later load is the message there now.
  uint64_t load = 0;
};

class MsgDirCursor final : public Cursor {
 public:
  explicit MsgDirCursor(MsgDirEngine& engine);
  ~MsgDirCursor() override;

  void seek(MessageKey key) override;
  void seek_back(MessageKey key) override;
  void next() override;
  void prev() override;
  bool valid() const override { return number_ != 0; }
  const Header& header() override;
  Status read_text(StoredText* text) override;
  Status status() const override { return damage_; }

  // The message loaded, when the cursor stands on one it has loaded.
  const MsgDirLoaded* loaded() const;

 private:
  friend class MsgDirEngine;

  void stand_on(int32_t number);
  // Stands on the first message from `from` on (or back), its file loaded;
  // `look`: at the directory as it is now.
  void step(int32_t from, bool forward, bool look);
  void load();
  // Makes the buffer hold at least `size` bytes and one more; false when
  // memory is short.
  bool make_room(size_t size);
  // The header and text of the `held` bytes in the buffer; `cut` when the
  // file is longer than what was read.
  void decode(size_t held, bool cut);

  MsgDirEngine& engine_;
  int32_t number_ = 0;
  bool loaded_ = false;
  bool not_a_message_ = false;  // the file is shorter than a header
  Status load_status_;
  Status damage_;
  Header header_;
  MsgDirLoaded file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
};

class MsgDirEngine final : public Engine {
 public:
  MsgDirEngine();
  ~MsgDirEngine() override;

  const FormatRules& rules() const override;
  void set_path(const std::string& path) override;
  // A directory is all a base needs: opening and creating only make sure
  // it is there (kPathNotFound when it is not, so that a misspelt area is
  // told rather than read as empty); neither makes it. An empty path is
  // the current directory.
  Status open(OpenMode mode) override;
  Status close() override;
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;

  std::unique_ptr<Cursor> cursor() override;

  Status append(const MessageValue& message, MessageKey* key) override;
  // Changes the header fields in place. Zones and points live in control
  // lines of the text and a number field holds 16 bits: changing a zone or
  // point, a link above 65535, or clearing `echoed` (every message counts
  // as echoed) is refused (kInvalid, the field named in the path).
  Status update(MessageKey key, const HeaderChange& change) override;
  Status remove(MessageKey key) override;
  Status lock() override;
  Status unlock() override;
  int64_t count() override;
  // 0 for an empty directory.
  MessageKey highest() override;
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind kind) override { area_kind_ = kind; }

  // The zone both addresses of a message without an INTL line get (1).
  // Cursors load their messages again to give it.
  void set_default_zone(uint16_t zone);
  uint16_t default_zone() const { return default_zone_; }

 private:
  friend class MsgDirCursor;

  bool read_only() const { return mode_ == OpenMode::kReadOnly; }
  Status refuse_if_read_only() const;
  std::string file_name(int32_t number) const;
  // The file of `number`: its name as the directory spells it (or as this
  // system writes it, where the listing has none) and, when `file` is not
  // null, which file the listing saw under it (PathInfo with only device
  // and inode; zero when unknown).
  void listed_file(int32_t number, std::string* name, platform::PathInfo* file) const;
  // The smallest number not below `from`, or the largest in 1 to `up_to`;
  // 0 when there is none. `look`: at the directory first, else at the
  // listing unless it is older than kWalkLookNs.
  int32_t next_number_from(int32_t from, bool look);
  int32_t prior_number_up_to(int32_t up_to, bool look);
  void look_at_directory(bool always);
  // The directory held open for opening its message files (kNoHandle: it
  // cannot be, and they are opened by their paths). Opened again when the
  // path names another directory than the one held.
  platform::Handle directory_handle();
  void let_go_of_directory();
  static constexpr int64_t kWalkLookNs = 50'000'000;
  static constexpr uint32_t kStepsBetweenClockReads = 32;
  // The message a cursor of ours has loaded under `number` last (the
  // walk that found it may stand on it with what it loaded before a
  // renumber, and the cursor that read it again under the lock with what
  // is there now), or null.
  const MsgDirLoaded* loaded_message(int32_t number) const;
  // The message this engine has just stored, given to the cursor that
  // reads it back (EngineBase does at once) instead of reading the file
  // again: true when `number` is that message and `cursor` has it now.
  // Kept for that one read; any other step forgets it.
  bool take_stored(int32_t number, MsgDirCursor* cursor);
  void forget_stored() { just_stored_.number = 0; }

  // ---- Changing a stored message (msgdir_engine.cpp) ----
  // Opens the file of `number` for `access`: where a cursor of ours loaded
  // it, that message, wherever it is now; else whatever the number names.
  // `at` gets the number it is under. kNotFound when it is gone.
  Status open_message(int32_t number, uint8_t access, platform::Handle* handle, int32_t* at);
  // Makes `change` in the header of the open file of `number`.
  Status change_in_place(platform::Handle handle, int32_t number, const HeaderChange& change);
  // True when the open file holds the message `loaded` describes.
  bool holds(platform::Handle handle, const MsgDirLoaded& loaded);
  // The number the file `loaded` is under now (by device and inode); 0.
  int32_t number_of_file(const platform::PathInfo& file);
  // The header of the message under `number` as its file holds it now;
  // false when it cannot be read.
  bool stored_header(int32_t number, Header* header);
  // Erases the file of `number`, which must be the file `expected`: moved
  // aside first and erased only once the work name is seen to hold it.
  Status erase_verified(int32_t number, const platform::PathInfo& expected);

  // ---- Storing a new message (msgdir_write.cpp) ----
  Status store(const std::vector<uint8_t>& bytes, int32_t* number);
  void look_before_storing();
  uint16_t store_unnamed(const std::vector<uint8_t>& bytes, int32_t first, int32_t* number);
  uint16_t store_through_work_file(const std::vector<uint8_t>& bytes, int32_t first,
                                   int32_t* number);
  uint16_t give_number(int32_t first, int32_t* number,
                       const std::function<uint16_t(const std::string&)>& name_file);
  std::string new_work_name() const;
  void sweep_stale_work_files();

  std::string path_;
  std::string directory_;  // ending in a separator, or empty
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind area_kind_ = AreaKind::kLocal;
  uint16_t default_zone_ = 1;
  msgdir::MessageNumbers numbers_;
  int64_t looked_at_ns_ = 0;  // when the directory was last looked at
  uint32_t steps_since_look_ = 0;
  platform::Handle directory_handle_ = platform::kNoHandle;
  bool directory_tried_ = false;  // opening it failed: not tried again
  platform::PathInfo held_directory_;
  msgdir::BaseLock base_lock_;
  std::string swept_directory_;
  std::vector<MsgDirCursor*> cursors_;
  uint64_t loads_ = 0;
  struct JustStored {
    int32_t number = 0;
    std::vector<uint8_t> bytes;
    platform::PathInfo file;
  } just_stored_;
};


}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_ENGINE_H_
