// SPDX-License-Identifier: MIT
// The platform seam: every file, lock, clock, pause and console operation of
// Morvalen goes through this header, and only platform.cpp talks to POSIX.
//
// The message-base code was designed against the services of MS-DOS (open
// with sharing modes, byte-range record locks, directory search with
// attribute masks, DOS error numbers). This layer gives it those services on
// POSIX, with DOS semantics where the formats depend on them:
//
//  * Paths. "\" and "/" both separate directories. Every component is matched
//    without regard to ASCII letter case when the exact spelling does not
//    exist; the exact spelling wins, otherwise the first match in byte order.
//    A name that exists nowhere is used (and created) as spelled.
//  * Errors are DOS error numbers (see dos_error_from_errno).
//  * Sharing modes are emulated with flock(); byte-range locks are
//    open-file-description locks (see platform.cpp for the reasons).
#ifndef MORVALEN_PLATFORM_PLATFORM_H_
#define MORVALEN_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::platform {

// DOS error numbers produced by this layer.
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kNoLockService = 1;     // record locking not available
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;      // a directory on the way is missing
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;      // also: a sharing conflict
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kNoMoreFiles = 18;      // end of a directory search
inline constexpr uint16_t kGeneralFailure = 31;   // anything without a closer DOS meaning
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kFileExists = 80;
inline constexpr uint16_t kDiskFull = 101;        // disk full or a short write

// Maps an errno value onto the DOS numbering. `path_context` is the path an
// ENOENT refers to, when there is one: a missing directory on the way to it
// makes the error 3 instead of 2.
uint16_t dos_error_from_errno(int error_number, const std::string& path_context = {});

// The errno behind the DOS number of this thread's last failed call of
// this layer (every DOS number above comes from one, and several errnos
// share a number: 5 is EACCES, EROFS and a sharing conflict alike; a
// sharing conflict, the one of them worth retrying, is EWOULDBLOCK). Read
// it right after the call that failed; later calls replace it.
int last_system_error();
// For the layers above that refuse a call themselves (a read-only access
// refusing a write is EROFS), so that the errno told matches the refusal.
void set_last_system_error(int error_number);

// An open file. -1 means none.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// The DOS open mode byte: bits 0-2 access, bits 4-6 sharing.
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompatibility = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;

// Opens an existing file. Deny-none and compatibility opens are plain opens;
// deny-write, deny-read and deny-all opens exclude each other across
// processes for as long as the file stays open (a conflict is error 5).
uint16_t open_file(const std::string& path, uint8_t open_mode, Handle* handle);

// A directory held open, to open the files in it by name: the directory's
// path is walked once, not again for every file.
uint16_t open_directory(const std::string& path, Handle* handle);

// Opens an existing file for reading, deny-none, named `name` in the
// directory `directory` holds (kNoHandle: `name` is a path of its own), as
// spelled (no search for it in another letter case) and with no look at
// what it is: one system call, for a reader that opens thousands of files
// it has just listed. A directory opens too; reading it fails (error 5,
// EISDIR).
uint16_t open_listed_file(Handle directory, const std::string& name, Handle* handle);

// Creates a file, empty, open for reading and writing. An existing file (in
// any letter case) is cut to zero length and reused.
uint16_t create_file(const std::string& path, Handle* handle);

// Creates a new file named exactly as spelled, in a directory found as
// above; error 80 when a file of that spelling exists already. Unlike
// create_file it does not look for the name in another letter case (that
// lists the whole directory) and never reuses a file, so a file another
// program has just created is never emptied.
uint16_t create_new_file(const std::string& path, Handle* handle);

// Opens a file for reading and writing, creating it empty when it exists
// nowhere. Unlike create_file it never cuts a file: when another process
// creates the same missing file at the same moment, both end up sharing
// it, and neither wipes what the other has just written.
uint16_t open_or_create_file(const std::string& path, Handle* handle);

// Creates a new file with a name of its own choosing in `directory` (empty:
// the current directory). `full_name` receives the directory as given, a
// separator when it needs one, and the chosen name.
uint16_t create_unique_file(const std::string& directory, std::string* full_name,
                            Handle* handle);

// Reads up to `count` bytes; `*bytes_read` is what was read (0 at the end).
uint16_t read_file(Handle handle, void* buffer, uint32_t count, uint32_t* bytes_read);
// One read of at most `count` bytes: fewer than asked for is not the end
// of the file (a pipe, a signal), and 0 is. For a reader that makes its
// buffer larger than the usual file and so reads it with one call, where
// read_file needs a second to see the end.
uint16_t read_file_once(Handle handle, void* buffer, uint32_t count, uint32_t* bytes_read);

// Writes `count` bytes. A write of zero bytes cuts the file at the current
// position, as on DOS. A short write is error 101.
uint16_t write_file(Handle handle, const void* buffer, uint32_t count,
                    uint32_t* bytes_written);

// The same at a byte offset, leaving the file position as it is (pread and
// pwrite): one system call where a seek and a transfer took two (a read
// that gets fewer bytes than asked for has met the end of the file and
// does not ask again). A write of zero bytes writes nothing.
uint16_t read_file_at(Handle handle, int64_t offset, void* buffer, uint32_t count,
                      uint32_t* bytes_read);
uint16_t write_file_at(Handle handle, int64_t offset, const void* buffer, uint32_t count,
                       uint32_t* bytes_written);

enum class SeekFrom { kStart, kCurrent, kEnd };
uint16_t seek_file(Handle handle, int64_t offset, SeekFrom from, int64_t* new_position);

// The size in bytes of an open file (one fstat; the position stays).
uint16_t file_size_of(Handle handle, int64_t* size);

uint16_t close_file(Handle handle);
uint16_t delete_file(const std::string& path);

// Gives the existing file `existing` the further name `new_name` (a hard
// link), exactly as spelled in a directory found as above; error 80 when
// that name exists already. The new name appears at once and whole, and no
// two callers can ever take the same name, which a look for a free name
// followed by a create cannot promise. A file system without hard links
// gets a rename that refuses to replace, so `existing` is then gone.
uint16_t link_file(const std::string& existing, const std::string& new_name);

// A file in `directory` that has no name yet (O_TMPFILE): whatever is
// written to it is seen by nobody until it is named, and a process killed
// before that leaves nothing behind. kNoLockService (1, "function not
// supported") where the file system cannot make one; the caller then
// writes under a name of its own and links that.
uint16_t create_unnamed_file(const std::string& directory, Handle* handle);

// Gives a file made by create_unnamed_file its name, never replacing one:
// kFileExists (80) when the name is taken, and the file stays unnamed.
uint16_t name_unnamed_file(Handle handle, const std::string& new_name);
// The same two in the directory an open_directory handle holds, `name`
// being a name in it: for a writer that stores many files there, whose
// path is then not walked again for each. What this layer keeps of the
// directory's names learns of such a name by the directory's time, as of
// another program's.
uint16_t create_unnamed_file(Handle directory, Handle* handle);
uint16_t name_unnamed_file(Handle handle, Handle directory, const std::string& name);

// For tests: makes create_unnamed_file answer as on a file system that
// cannot make unnamed files (error 1), so that the way around it is tried
// where it could. Not for use across threads.
void set_unnamed_files_available(bool available);

// Gives the file `existing` the name `new_name` instead, in one step: at
// no moment is it under both names or neither. Error 80 when `new_name`
// exists already (it is never replaced).
uint16_t move_file(const std::string& existing, const std::string& new_name);

// Gives the file `existing` the name `target` in one step, replacing the
// file of that name (found in any letter case, so that a replacement never
// sits beside the file it was meant to replace). Programs that open
// `target` see either the old file or the new one, never neither. Those
// holding the old file open keep it.
uint16_t replace_file(const std::string& existing, const std::string& target);

// Makes the file's data and size durable while it stays open (the DOS
// "duplicate and close" commit).
uint16_t commit_file(Handle handle);

// Makes the names in `directory` durable (new, renamed and removed files):
// a rename reaches storage only with its directory.
uint16_t commit_directory(const std::string& directory);

// Called just before every call of this layer that changes what a file or
// directory holds (create, write, cut, rename, link, delete), with the
// call's name. Tests set it to stop a process at exactly one of those
// moments: a kill at a random time lands on a moment the machine's load
// decides, and under load most kills miss the steps that matter. Null (the
// default) watches nothing. Not for use across threads.
using ChangeWatcher = void (*)(const char* call);
void set_change_watcher(ChangeWatcher watcher);

// True when `path` exists exactly as spelled (one stat, no search in other
// letter cases): for names this system itself creates, looked for often.
bool exists_as_spelled(const std::string& path);

// For names a program gives its own files, in a directory it has already
// found as the file system spells it (the notifier's work files and
// numbered files in a recipient's directory, one set of them per mail):
// each of these is one system call on the paths as given, with no look for
// another letter case, and what this process knows of the directory's names
// is not kept up to date by them (keeping it costs two stats of the
// directory per change): the next search of that directory lists it again,
// as after another program's change. The semantics are those of
// create_new_file, link_file, move_file and delete_file otherwise (error 80
// for a name that exists; nothing is ever replaced).
uint16_t create_new_file_as_spelled(const std::string& path, Handle* handle);
// open_or_create_file on the path as given: for a lock file of this
// system's own, whose name it always spells the same (looking for another
// spelling of one not made yet would list its directory, which may hold a
// *.MSG base's every message).
uint16_t open_or_create_file_as_spelled(const std::string& path, Handle* handle);
uint16_t link_as_spelled(const std::string& existing, const std::string& new_name);
uint16_t move_as_spelled(const std::string& existing, const std::string& new_name);
uint16_t delete_as_spelled(const std::string& path);

// Copies `length` bytes of the open file `from` at `from_offset` to the
// open file `to` at `to_offset`, inside the kernel where the file system
// can (no pass through this process's memory); *copied tells how many
// were copied, fewer only at the end of `from` or on an error.
uint16_t copy_file_bytes(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                         int64_t length, int64_t* copied);

// Byte-range record locks, one attempt each. A region held by anybody else
// is error 33; a file system without record locking is error 1.
uint16_t lock_bytes(Handle handle, uint32_t offset, uint32_t length);
// A shared (read) lock of the region: it keeps out lock_bytes of anybody
// else but not other shared locks, and needs only a handle open for
// reading. unlock_bytes releases it.
uint16_t lock_bytes_shared(Handle handle, uint32_t offset, uint32_t length);
uint16_t unlock_bytes(Handle handle, uint32_t offset, uint32_t length);
// Whether any lock, shared or exclusive, that another open of the file
// holds (in another process, or another open in this one) covers a byte of
// the region; one look, which may be out of date as soon as it is taken.
uint16_t region_locked_elsewhere(Handle handle, uint32_t offset, uint32_t length, bool* locked);

// DOS directory-entry attributes.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;       // the name as stored, without directory
  uint8_t attributes = 0;
  int64_t size = 0;
};

// A directory search (DOS find first / find next). The pattern is a path
// whose last component may hold the wildcards "*" and "?"; letter case is
// ignored. Regular files are archive files, read-only when not writable;
// names beginning with "." are hidden; directories are found only when the
// mask holds kAttrDirectory, hidden entries only when it holds kAttrHidden.
// There are no system files or volume labels. Entries come in byte order of
// their names. find_first returns 2 or 18 when nothing matches.
class DirSearch {
 public:
  uint16_t find_first(const std::string& pattern, uint8_t attribute_mask);
  uint16_t find_next();
  const DirEntry& entry() const { return entries_[next_ - 1]; }

 private:
  std::vector<DirEntry> entries_;
  size_t next_ = 0;
};

// The names a DirSearch of the wildcard `pattern` with the mask
// kAttrReadOnly | kAttrArchive finds (plain files, not hidden), without
// their sizes and attributes, in no particular order. Only the names are
// wanted, so an entry costs a stat only where the directory entry does not
// tell its type (or is a symbolic link). 0, or kPathNotFound for a missing
// directory.
uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names);
// The same with each name's inode (names[i] is inodes[i]), as the
// directory entry tells it: which file a name stood for when it was listed.
uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names,
                               std::vector<uint64_t>* inodes);
// The same, also giving in `spelled_directory` the pattern's directory as
// the file system spells it (as resolve_path gives it), looked up once for
// both.
uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names,
                               std::vector<uint64_t>* inodes, std::string* spelled_directory);

// The full directory and name for `path` after case-insensitive matching of
// every component that does not exist as spelled. Backslashes become "/".
// A name that exists in no spelling costs a few lookups, not a listing of
// its directory: each directory is listed once and what was learned kept
// while its change times say it holds, with the names this process
// creates, links and removes through this layer (platform.cpp tells the
// limits).
std::string resolve_path(const std::string& path);

// For tests: how many directory listings this process has made, and
// forgetting what they taught.
uint64_t directory_listings_made();
void forget_directory_names();

// True when `path` names an existing directory (resolved as above).
bool directory_exists(const std::string& path);

// What a stat() of a path tells, for callers that must notice a change.
struct PathInfo {
  bool is_directory = false;
  bool is_plain_file = false;  // a regular file
  int64_t size = 0;
  int64_t modified_ns = 0;  // modification time in nanoseconds
  uint32_t link_count = 0;  // names the file has (hard links)
  // Which file it is: two paths with the same device and inode name the
  // same file, whatever their spelling (letter case, "..", links).
  uint64_t device = 0;
  uint64_t inode = 0;
};
uint16_t path_info(const std::string& path, PathInfo* info);
// The same of an open file (one fstat).
uint16_t file_info_of(Handle handle, PathInfo* info);

// The system clock, in nanoseconds on the scale of PathInfo::modified_ns.
int64_t clock_now_ns();

// The current directory, as an absolute path without a trailing separator.
std::string current_directory();

// Local date and time of the system clock.
struct LocalTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_now();

// The value of an environment variable; empty when it is not set.
std::string environment_value(const char* name);

// A real pause of `milliseconds`.
void sleep_ms(uint32_t milliseconds);

// True when standard error goes to a terminal (not a pipe or a file): what
// is drawn there for people, such as progress, is left out elsewhere.
bool stderr_is_terminal();
// The same for standard output.
bool stdout_is_terminal();

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) names UTF-8 as its
// character set: what a terminal of theirs shows. The process's own locale
// is left as it was.
bool user_locale_is_utf8();

// Text to the console (standard output), flushed at once so that a lone
// carriage return moves back to the start of the line.
void console_write(std::string_view text);

}  // namespace morvalen::platform

#endif  // MORVALEN_PLATFORM_PLATFORM_H_
