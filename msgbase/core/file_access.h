// SPDX-License-Identifier: MIT
// Shared file access: the file operations every message-base format uses on
// files that other programs have open at the same time. Sharing conflicts
// are retried a bounded number of times, byte-range locks are retried with a
// pause, and small whole-file operations open and close their file within
// one call. Every failure is a DOS error number; nothing here shows a
// message or ends the program.
#ifndef MORVALEN_MSGBASE_CORE_FILE_ACCESS_H_
#define MORVALEN_MSGBASE_CORE_FILE_ACCESS_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace morvalen {

// Error numbers of this module beyond the platform's DOS numbers.
inline constexpr uint16_t kErrorNoName = 102;      // the BlockFile was never given a name
inline constexpr uint16_t kErrorNotOpen = 103;     // the BlockFile is not open
inline constexpr uint16_t FILE_MISSING = 8888;     // read_file_block_at: no such file

// Settings, shared by the whole process: set once before any base is
// opened and never while one is in use (the program never changes the two
// retry settings; tests lower them to keep lock-conflict cases short).
inline uint16_t retry_count = 150;       // attempts of every retrying operation
inline uint16_t retry_delay_ms = 100;    // pause after a lock attempt that met a lock
// Pause between attempts that met a sharing conflict (error 5). On DOS each
// failed attempt took its own time, so 150 of them outlasted another
// program's short hold on a file; on POSIX a failed attempt returns at once.
inline uint16_t share_retry_delay_ms = 10;
// State of one call sequence: a caller sets open_mode right before its
// open and reads last_io_error right after the operation that failed. Both
// belong to the calling thread, so that bases used from different threads
// at the same time never see each other's values.
inline thread_local uint8_t open_mode = 2;        // DOS open mode of every open of an existing file
inline thread_local uint16_t last_io_error = 0;   // left by assign/open/read/write_retry

// While set on a thread, every file that thread opens is opened for
// reading only, whatever `open_mode` asks, and no file is created or
// erased (error 5): a reader that must leave a base as it found it (a
// read-only Area) cannot change it by any path below it. Set through
// ReadOnlyFileAccess.
inline thread_local bool read_only_file_access = false;

// Makes the calling thread's file access read-only while it lives (when
// `on`); scopes nest.
class ReadOnlyFileAccess {
 public:
  explicit ReadOnlyFileAccess(bool on) : saved_(read_only_file_access) {
    read_only_file_access = saved_ || on;
  }
  ~ReadOnlyFileAccess() { read_only_file_access = saved_; }
  ReadOnlyFileAccess(const ReadOnlyFileAccess&) = delete;
  ReadOnlyFileAccess& operator=(const ReadOnlyFileAccess&) = delete;

 private:
  bool saved_;
};

// An open file for block transfers: counts and positions are in records of
// a size fixed when the file is opened or created. Closes itself when
// destroyed.
class BlockFile {
 public:
  BlockFile() = default;
  ~BlockFile() { close(); }
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  const std::string& name() const { return name_; }
  uint16_t record_size() const { return record_size_; }
  bool is_open() const { return handle_ != platform::kNoHandle; }
  platform::Handle handle() const { return handle_; }

  // The file primitives, one attempt each; each returns a DOS error number.
  uint16_t open(uint16_t record_size);    // existing file, with `open_mode`
  uint16_t create(uint16_t record_size);  // new or emptied file, read and write
  // A new file named exactly as spelled; error 80 when it exists already.
  uint16_t create_new(uint16_t record_size);
  uint16_t open_or_create(uint16_t record_size);  // read and write; never emptied
  uint16_t read(void* buffer, uint32_t count, uint32_t* records_read);
  uint16_t write(const void* buffer, uint32_t count);
  // At a record number, leaving the file position as it is.
  uint16_t read_at(int64_t record, void* buffer, uint32_t count, uint32_t* records_read);
  uint16_t write_at(int64_t record, const void* buffer, uint32_t count);
  uint16_t seek(int64_t record);
  uint16_t seek_to_end();
  uint16_t position(int64_t* record) const;
  uint16_t size(int64_t* records) const;  // whole records in the file
  uint16_t truncate();                    // cut the file at the current position
  uint16_t close();
  uint16_t erase();                       // delete the named file; it must be closed

 private:
  friend bool assign_file(BlockFile& file, const std::string& name);

  std::string name_;
  uint16_t record_size_ = 1;
  platform::Handle handle_ = platform::kNoHandle;
};

// Binds a name to a BlockFile, closing it first when it is open.
bool assign_file(BlockFile& file, const std::string& name);

// open, read and write, retried on a sharing conflict (error 5) up to
// `retry_count` attempts in all; the result is in `last_io_error`.
bool open_retry(BlockFile& file, uint16_t record_size);
bool read_retry(BlockFile& file, void* buffer, uint32_t count, uint32_t* records_read);
bool write_retry(BlockFile& file, const void* buffer, uint32_t count);
// The same at a record number (read_at, write_at): no seek, and no
// position to find again for a retry.
bool read_retry_at(BlockFile& file, int64_t record, void* buffer, uint32_t count,
                   uint32_t* records_read);
bool write_retry_at(BlockFile& file, int64_t record, const void* buffer, uint32_t count);

// Byte-range locks. Error 1 (no record locking) counts as success.
uint16_t lock_region(BlockFile& file, int32_t offset, int32_t length);
uint16_t lock_region_retry(BlockFile& file, int32_t offset, int32_t length);
uint16_t unlock_region(BlockFile& file, int32_t offset, int32_t length);

// Commits the open file's data and size to storage. Errors are ignored.
void flush_file(BlockFile& file);

// Whole-file operations: each opens and closes its file within the call.
bool file_exists(const std::string& name);   // plain files only
int32_t file_size(const std::string& name);  // -1 when not found
uint16_t read_file_block_at(const std::string& name, void* buffer, uint32_t count, int32_t offset);
uint16_t read_file_block(const std::string& name, void* buffer, uint32_t count);
uint16_t write_file_block_at(const std::string& name, const void* buffer, uint32_t count,
                             int32_t offset);
uint16_t write_file_block(const std::string& name, const void* buffer, uint32_t count);
uint16_t extend_file(const std::string& name, int32_t length);

// A full file name that does not exist yet in `directory` (empty: the
// current directory); empty text on failure. No file is left behind.
std::string unique_file_name(const std::string& directory);

// True unless the open `file` is still the file `name` names (the same
// device and inode): a packer that renamed new files over the base's has
// left every handle opened before on a file nobody reads again. When
// either cannot be looked at (the name is gone, the handle is not open)
// the answer is true too: a writer must never write where it cannot show
// the base is, and reopening then fails with the reason.
bool open_file_replaced(const BlockFile& file, const std::string& name);

// Creates (or empties) `path`, writes `bytes` (none: the file stays
// empty), makes data and size durable and closes it: a file that a commit
// record is about to name holds its bytes even after a power cut.
uint16_t write_file_durably(const std::string& path, const void* bytes, uint32_t count);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_FILE_ACCESS_H_
