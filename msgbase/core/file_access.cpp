// SPDX-License-Identifier: MIT
#include "msgbase/core/file_access.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace morvalen {
namespace {

// Another opener's exclusive hold, which goes away by itself; error 5 for
// a permission or a read-only file system never does, so it is told at once
// rather than after retry_count pauses.
bool is_sharing_conflict(uint16_t error) {
  // The error number alone cannot tell the two cases apart, so the system error behind it decides.
  // It is the last one recorded, so no other platform call may come between the failed attempt and
  // this test.
  return error == platform::kAccessDenied && platform::last_system_error() == EWOULDBLOCK;
}

// Runs `attempt` until it gives something other than a sharing conflict or
// the attempts run out, and leaves the final number in `last_io_error`.
template <typename Attempt>
bool retry_on_sharing_conflict(Attempt attempt) {
  // With a retry_count of zero the loop never runs, and the call then fails with this value
  // without one attempt.
  uint16_t error = platform::kAccessDenied;
  for (uint16_t left = retry_count; left > 0; --left) {
    error = attempt();
    if (!is_sharing_conflict(error)) break;
    // The pause comes only between attempts: three attempts pause twice, and the last failure is
    // reported at once.
    if (left > 1) platform::sleep_ms(share_retry_delay_ms);
  }
  last_io_error = error;
  return error == 0;
}

// A change asked of a thread whose access is read-only: 5, as a
// read-only file system would answer.
uint16_t refused_by_read_only_access() {
  // Replaces whatever system error an earlier call left. A stale EWOULDBLOCK would make
  // is_sharing_conflict take this refusal for a passing conflict and repeat it.
  platform::set_last_system_error(EROFS);
  return platform::kAccessDenied;
}

// Counts a missing lock service as success, so that callers carry on without locks where the
// system offers none. Every other number passes through unchanged.
uint16_t lock_result(uint16_t error) { return error == platform::kNoLockService ? 0 : error; }

}  // namespace

// Opens the named file with the sharing and access bits of open_mode, which must be set before the
// call. A file already open is closed first, so the object never holds two handles; without a name
// nothing is touched.
uint16_t BlockFile::open(uint16_t record_size) {
  if (name_.empty()) return kErrorNoName;
  close();
  // A record size of zero becomes one, since read, position and size divide by it.
  record_size_ = record_size == 0 ? 1 : record_size;
  // The access bits become read; the sharing bits stay what they were.
  const uint8_t mode = read_only_file_access
                           ? static_cast<uint8_t>((open_mode & ~0x07) | platform::kAccessRead)
                           : open_mode;
  return platform::open_file(name_, mode, &handle_);
}

// Unlike open, this does not look at open_mode. The read-only refusal comes before close, so a
// refused call leaves a file that is already open as it was.
uint16_t BlockFile::create(uint16_t record_size) {
  if (name_.empty()) return kErrorNoName;
  if (read_only_file_access) return refused_by_read_only_access();
  close();
  record_size_ = record_size == 0 ? 1 : record_size;
  return platform::create_file(name_, &handle_);
}

uint16_t BlockFile::create_new(uint16_t record_size) {
  if (name_.empty()) return kErrorNoName;
  if (read_only_file_access) return refused_by_read_only_access();
  close();
  record_size_ = record_size == 0 ? 1 : record_size;
  return platform::create_new_file(name_, &handle_);
}

uint16_t BlockFile::open_or_create(uint16_t record_size) {
  if (name_.empty()) return kErrorNoName;
  if (read_only_file_access) return refused_by_read_only_access();
  close();
  record_size_ = record_size == 0 ? 1 : record_size;
  return platform::open_or_create_file(name_, &handle_);
}

// Reads whole records from the current position. A partial record at the end is not counted: 250
// bytes with records of 100 give 2. Reaching the end can thus show only in records_read, which
// callers must compare with count.
uint16_t BlockFile::read(void* buffer, uint32_t count, uint32_t* records_read) {
  *records_read = 0;
  if (!is_open()) return kErrorNotOpen;
  uint32_t bytes = 0;
  uint16_t error = platform::read_file(handle_, buffer, count * record_size_, &bytes);
  *records_read = bytes / record_size_;
  return error;
}

uint16_t BlockFile::write(const void* buffer, uint32_t count) {
  if (!is_open()) return kErrorNotOpen;
  if (count == 0) return 0;  // a zero-byte write would cut the file; see truncate()
  uint32_t bytes = 0;
  uint16_t error = platform::write_file(handle_, buffer, count * record_size_, &bytes);
  // A write that stored fewer bytes than asked without an error is turned into one here, so
  // callers need no byte count of their own.
  if (error == 0 && bytes != count * record_size_) error = platform::kDiskFull;
  return error;
}

// Takes its place from the record number instead of the current position, so a repeated attempt
// needs no seek back. The offset is that number times the record size: record 3 of 100 bytes
// starts at byte 300.
uint16_t BlockFile::read_at(int64_t record, void* buffer, uint32_t count, uint32_t* records_read) {
  *records_read = 0;
  if (!is_open()) return kErrorNotOpen;
  uint32_t bytes = 0;
  uint16_t error =
      platform::read_file_at(handle_, record * record_size_, buffer, count * record_size_, &bytes);
  *records_read = bytes / record_size_;
  return error;
}

uint16_t BlockFile::write_at(int64_t record, const void* buffer, uint32_t count) {
  if (!is_open()) return kErrorNotOpen;
  if (count == 0) return 0;
  uint32_t bytes = 0;
  uint16_t error =
      platform::write_file_at(handle_, record * record_size_, buffer, count * record_size_, &bytes);
  if (error == 0 && bytes != count * record_size_) error = platform::kDiskFull;
  return error;
}

uint16_t BlockFile::seek(int64_t record) {
  if (!is_open()) return kErrorNotOpen;
  return platform::seek_file(handle_, record * record_size_, platform::SeekFrom::kStart, nullptr);
}

uint16_t BlockFile::seek_to_end() {
  if (!is_open()) return kErrorNotOpen;
  return platform::seek_file(handle_, 0, platform::SeekFrom::kEnd, nullptr);
}

// Asks for the place by a seek of zero bytes from where the file stands. The answer is rounded
// down to whole records: byte 250 with records of 100 is record 2.
uint16_t BlockFile::position(int64_t* record) const {
  *record = 0;
  if (!is_open()) return kErrorNotOpen;
  int64_t bytes = 0;
  uint16_t error = platform::seek_file(handle_, 0, platform::SeekFrom::kCurrent, &bytes);
  *record = bytes / record_size_;
  return error;
}

uint16_t BlockFile::size(int64_t* records) const {
  *records = 0;
  if (!is_open()) return kErrorNotOpen;
  // One fstat: readers ask for the size of files other programs append to
  // before almost every step.
  int64_t bytes = 0;
  uint16_t error = platform::file_size_of(handle_, &bytes);
  *records = bytes / record_size_;
  // A partial record at the end is left out of the count, as in read.
  return error;
}

// Cuts the file at its current position by a write of zero bytes, so callers seek to the wanted
// end first.
uint16_t BlockFile::truncate() {
  if (!is_open()) return kErrorNotOpen;
  uint32_t written = 0;
  return platform::write_file(handle_, nullptr, 0, &written);
}

uint16_t BlockFile::close() {
  if (!is_open()) return kErrorNotOpen;
  uint16_t error = platform::close_file(handle_);
  // The handle is forgotten even when the close failed, so the same handle is never closed twice;
  // a second call gets kErrorNotOpen.
  handle_ = platform::kNoHandle;
  return error;
}

// Closes the file before deleting it and keeps the name, so the same object can create the file
// again.
uint16_t BlockFile::erase() {
  if (name_.empty()) return kErrorNoName;
  if (read_only_file_access) return refused_by_read_only_access();
  if (is_open()) close();
  return platform::delete_file(name_);
}

// Only binds the object to a name and clears last_io_error; the disk is not looked at, so a
// missing file shows first at the open. The result is always true.
bool assign_file(BlockFile& file, const std::string& name) {
  if (file.is_open()) file.close();
  file.name_ = name;
  last_io_error = 0;
  return true;
}

bool open_retry(BlockFile& file, uint16_t record_size) {
  // BlockFile::open closes whatever is open first, so each attempt starts afresh.
  return retry_on_sharing_conflict([&] { return file.open(record_size); });
}

bool read_retry(BlockFile& file, void* buffer, uint32_t count, uint32_t* records_read) {
  *records_read = 0;
  int64_t start = 0;
  // The position is taken once, before the first attempt, because a failed attempt may have moved
  // it. On a closed file read answers kErrorNotOpen, which is no sharing conflict, so the loop
  // ends at once.
  if (file.is_open()) file.position(&start);
  bool first = true;
  return retry_on_sharing_conflict([&] {
    if (!first) file.seek(start);  // re-issue the read at the same position
    first = false;
    return file.read(buffer, count, records_read);
  });
}

bool write_retry(BlockFile& file, const void* buffer, uint32_t count) {
  int64_t start = 0;
  if (file.is_open()) file.position(&start);
  bool first = true;
  return retry_on_sharing_conflict([&] {
    // Going back makes a repeated write cover the same bytes instead of adding a second copy
    // behind a part already written.
    if (!first) file.seek(start);
    first = false;
    return file.write(buffer, count);
  });
}

bool read_retry_at(BlockFile& file, int64_t record, void* buffer, uint32_t count,
                   uint32_t* records_read) {
  *records_read = 0;
  return retry_on_sharing_conflict([&] { return file.read_at(record, buffer, count, records_read); });
}

bool write_retry_at(BlockFile& file, int64_t record, const void* buffer, uint32_t count) {
  return retry_on_sharing_conflict([&] { return file.write_at(record, buffer, count); });
}

// Offset and length are reinterpreted as unsigned, so a negative offset means a place in the upper
// half of the 32-bit range: -1 becomes 4294967295.
uint16_t lock_region(BlockFile& file, int32_t offset, int32_t length) {
  if (!file.is_open()) return kErrorNotOpen;
  return lock_result(platform::lock_bytes(file.handle(), static_cast<uint32_t>(offset),
                                          static_cast<uint32_t>(length)));
}

uint16_t lock_region_retry(BlockFile& file, int32_t offset, int32_t length) {
  // Starting from a violation lets the loop run the first time. Only this error is tried again;
  // any other result, success included, ends the loop. The outcome is only returned, last_io_error
  // is not touched.
  uint16_t result = platform::kLockViolation;
  for (uint16_t left = retry_count; left > 0 && result == platform::kLockViolation; --left) {
    result = lock_region(file, offset, length);
    if (result == platform::kLockViolation) platform::sleep_ms(retry_delay_ms);
  }
  return result;
}

uint16_t unlock_region(BlockFile& file, int32_t offset, int32_t length) {
  if (!file.is_open()) return kErrorNotOpen;
  return lock_result(platform::unlock_bytes(file.handle(), static_cast<uint32_t>(offset),
                                            static_cast<uint32_t>(length)));
}

// A closed file is passed over, and the result of the commit is not reported. A caller that must
// know uses platform::commit_file itself, as write_file_durably does.
void flush_file(BlockFile& file) {
  if (file.is_open()) platform::commit_file(file.handle());
}

bool file_exists(const std::string& name) {
  platform::DirSearch search;
  return search.find_first(name, platform::kAttrReadOnly | platform::kAttrHidden |
                                     platform::kAttrArchive) == 0;
}

// Gives -1 for a file that is not found, which keeps it apart from an empty one with 0. Sizes
// beyond the 32-bit range are capped: 3 GiB is answered as 2147483647.
int32_t file_size(const std::string& name) {
  platform::DirSearch search;
  if (search.find_first(name, 0x3F) != 0) return -1;
  return static_cast<int32_t>(
      std::min<int64_t>(search.entry().size, std::numeric_limits<int32_t>::max()));
}

uint16_t read_file_block_at(const std::string& name, void* buffer, uint32_t count, int32_t offset) {
  // BlockFile::open reads this shared setting, so it must be set before open_retry. It is not put
  // back afterwards and holds for later opens too.
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  if (!file_exists(name)) return FILE_MISSING;
  BlockFile file;
  if (!assign_file(file, name)) return last_io_error;
  if (!open_retry(file, 1)) return last_io_error;
  if (uint16_t error = file.seek(offset); error != 0) return error;
  uint32_t read = 0;
  if (!read_retry(file, buffer, count, &read)) return last_io_error;
  file.close();
  return 0;
}

uint16_t read_file_block(const std::string& name, void* buffer, uint32_t count) {
  return read_file_block_at(name, buffer, count, 0);
}

namespace {

// Opens an existing file for shared reading and writing, or creates it.
// A missing file is created without cutting: another process may create
// and write it between the existence test and the create.
uint16_t open_or_create(BlockFile& file, const std::string& name) {
  // Under read-only access an existing file still opens, for reading only, while a missing one is
  // refused by BlockFile::open_or_create.
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  assign_file(file, name);
  if (file_exists(name)) return open_retry(file, 1) ? 0 : last_io_error;
  return file.open_or_create(1);
}

}  // namespace

// Overwrites count bytes at the offset and leaves the rest of the file, which is never shortened.
// With a count of zero a missing file is still created.
uint16_t write_file_block_at(const std::string& name, const void* buffer, uint32_t count,
                             int32_t offset) {
  BlockFile file;
  if (uint16_t error = open_or_create(file, name); error != 0) return error;
  if (uint16_t error = file.seek(offset); error != 0) return error;
  if (count > 0 && !write_retry(file, buffer, count)) return last_io_error;
  // The result of the close is passed on, so an error that shows only there still reaches the
  // caller.
  return file.close();
}

uint16_t write_file_block(const std::string& name, const void* buffer, uint32_t count) {
  return write_file_block_at(name, buffer, count, 0);
}

// Fills the file with zeros up to length and never shortens it. From 1000 to 20000 bytes the loop
// writes two chunks, reaching 9000 and 17000, and the last step adds 3000.
uint16_t extend_file(const std::string& name, int32_t length) {
  constexpr int32_t kChunk = 8000;
  std::vector<uint8_t> zeros(kChunk, 0);
  BlockFile file;
  if (uint16_t error = open_or_create(file, name); error != 0) return error;
  int64_t size = 0;
  uint16_t error = file.size(&size);
  if (error == 0) error = file.seek_to_end();
  // In 64 bits: a length near the bottom of the 32-bit range would wrap
  // round to some two gigabytes of zeros.
  while (error == 0 && size < int64_t{length} - kChunk) {
    error = write_retry(file, zeros.data(), kChunk) ? 0 : last_io_error;
    size += kChunk;
  }
  // At most kChunk bytes are left here, because the loop runs while more are missing, so the zero
  // buffer is long enough.
  if (error == 0 && size < length) {
    error = write_retry(file, zeros.data(), static_cast<uint32_t>(length - size)) ? 0 : last_io_error;
  }
  // The close happens after a failure too, and the earlier error wins over the one from closing.
  uint16_t close_error = file.close();
  return error != 0 ? error : close_error;
}

// Finds a free name by creating a file and deleting it again. Only the name is returned and
// nothing reserves it. An empty string means that a step failed or that access is read-only.
std::string unique_file_name(const std::string& directory) {
  if (read_only_file_access) return {};
  std::string name;
  platform::Handle handle = platform::kNoHandle;
  if (platform::create_unique_file(directory, &name, &handle) != 0) return {};
  if (platform::close_file(handle) != 0) return {};
  if (platform::delete_file(name) != 0) return {};
  return name;
}

// Tells whether the name now leads to another file than the open handle, as after a rename over
// it. When either side cannot be examined, or the file is not open, the answer is true as well.
bool open_file_replaced(const BlockFile& file, const std::string& name) {
  platform::PathInfo open_one, named;
  if (!file.is_open() || platform::file_info_of(file.handle(), &open_one) != 0 ||
      platform::path_info(name, &named) != 0) {
    return true;
  }
  // Both numbers are needed, because an inode number is unique only within its device.
  return open_one.device != named.device || open_one.inode != named.inode;
}

uint16_t write_file_durably(const std::string& path, const void* bytes, uint32_t count) {
  BlockFile file;
  assign_file(file, path);
  uint16_t error = file.create(1);
  // A write of no bytes would cut the file where it stands; a new file is
  // empty already.
  if (error == 0 && count > 0) error = file.write(bytes, count);
  // The commit needs the open handle, so it comes before the close; success is reported only when
  // the write, the commit and the close all succeeded.
  if (error == 0) error = platform::commit_file(file.handle());
  // After a failed create this close may answer kErrorNotOpen, but the first error is the one
  // returned.
  const uint16_t closed = file.close();
  return error != 0 ? error : closed;
}

}  // namespace morvalen
