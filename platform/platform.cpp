// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <ctime>
#include <memory>
#include <random>

#include "platform/directory_names.h"

namespace morvalen::platform {
namespace {

ChangeWatcher change_watcher = nullptr;

void about_to_change(const char* call) {
  if (change_watcher != nullptr) change_watcher(call);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }


std::string with_forward_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string join_path(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Splits "a/b/c" into its directory ("a/b", "/" for the root, "" for none)
// and its last component ("c").
void split_last(const std::string& path, std::string* directory, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory->clear();
    *name = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

bool path_is_present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// DOS wildcard match, letter case ignored: "*" any run, "?" one character.
// A pattern ending in ".*" also matches a name without any dot, so that
// "*.*" means every file, as DOS users expect.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p == pattern.size()) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return wildcard_match(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool has_wildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The first name of `directory` equal to `name` ignoring letter case, in
// byte order; empty when there is none. `directory_stat`, when the caller
// has it, is the directory's stat() taken just now.
//
// A name that exists in no spelling (a pack record, a work file about to
// be created) is the usual case, and must not cost a listing each time.
// The upper-case spelling is the first of all spellings in byte order
// ('A'-'Z' sort before 'a'-'z'), so when it exists it is the answer and
// one lookup finds it, however recently another program made it. The
// lower-case spelling, though the usual one on Linux, cannot end the
// search that way: any mixed spelling sorts before it. Every other answer
// comes from the names known of the directory, listed at most once while
// it does not change.
std::string find_other_case(const std::string& directory, const std::string& name,
                            const struct stat* directory_stat = nullptr) {
  // A name without letters has no other spelling.
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (std::none_of(name.begin(), name.end(), is_letter)) return {};
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (upper != name && path_is_present(join_path(directory, upper))) return upper;
  struct stat own;
  if (directory_stat == nullptr) {
    if (stat(directory.empty() ? "." : directory.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return {};
    directory_stat = &own;
  }
  return directory_names::first_match_ignoring_case(directory, *directory_stat, name);
}

uint8_t attributes_of(const std::string& full_path, const std::string& name, const struct stat& st) {
  uint8_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
  } else {
    attributes = kAttrArchive;
    if (access(full_path.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  }
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

// One per thread: two threads creating files at once must not share the
// generator's state (the names stay unique by the exclusive create anyway).
std::mt19937& name_generator() {
  thread_local std::mt19937 generator(static_cast<unsigned>(std::random_device{}() ^ getpid()));
  return generator;
}

}  // namespace

// One table for the whole system. DOS knew far fewer conditions than POSIX;
// each errno goes to the DOS number whose meaning a DOS program would have
// acted on in the same way.
namespace {
thread_local int last_system_error_value = 0;
}  // namespace

int last_system_error() { return last_system_error_value; }
void set_last_system_error(int error_number) { last_system_error_value = error_number; }

uint16_t dos_error_from_errno(int error_number, const std::string& path_context) {
  // The DOS number loses what POSIX knew (EACCES, EROFS and a sharing
  // conflict are all 5); the errno stays at hand for whoever must tell them
  // apart: a retry is worth it for a conflict, never for a permission.
  set_last_system_error(error_number);
  switch (error_number) {
    case 0:
      return kOk;
    case ENOENT: {
      // DOS tells a missing file (2) from a missing directory on the way (3).
      if (path_context.empty()) return kFileNotFound;
      std::string directory, name;
      split_last(with_forward_slashes(path_context), &directory, &name);
      if (directory.empty()) return kFileNotFound;
      struct stat st;
      return (stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kFileNotFound : kPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case EAGAIN:
    case EDEADLK:
      return kLockViolation;
    case EEXIST:
      return kFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
    case EINVAL:
      return kNoLockService;  // DOS 1, "invalid function"
    default:
      return kGeneralFailure;
  }
}

std::string resolve_path(const std::string& path) {
  std::string spelled = with_forward_slashes(path);
  // The common case: the name exists exactly as spelled.
  if (spelled.empty() || path_is_present(spelled)) return spelled;
  // The next most common: its directory does (every component on the way
  // then exists as spelled), and only the last name is to be found. (The
  // walk below drops empty components; a path with any is left to it.)
  if (spelled.find("//") == std::string::npos) {
    std::string directory, name;
    split_last(spelled, &directory, &name);
    struct stat st;
    if (!name.empty() && name != "." && name != ".." &&
        stat(directory.empty() ? "." : directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string match = find_other_case(directory, name, &st);
      return match.empty() ? spelled : join_path(directory, match);
    }
  }

  std::string resolved = spelled[0] == '/' ? "/" : "";
  bool matching = true;  // once a component exists nowhere, the rest is as spelled
  size_t start = 0;
  while (start <= spelled.size()) {
    size_t slash = spelled.find('/', start);
    if (slash == std::string::npos) slash = spelled.size();
    std::string component = spelled.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    std::string candidate = join_path(resolved, component);
    if (matching && component != "." && component != ".." && !path_is_present(candidate)) {
      std::string match = find_other_case(resolved, component);
      if (match.empty()) {
        matching = false;
      } else {
        candidate = join_path(resolved, match);
      }
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

uint64_t directory_listings_made() { return directory_names::listings(); }
void forget_directory_names() { directory_names::forget_all(); }

bool directory_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(resolve_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

uint16_t path_info_from(const struct stat& st, PathInfo* info) {
  info->is_directory = S_ISDIR(st.st_mode);
  info->is_plain_file = S_ISREG(st.st_mode);
  info->size = st.st_size;
  info->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->link_count = static_cast<uint32_t>(st.st_nlink);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

}  // namespace

uint16_t path_info(const std::string& path, PathInfo* info) {
  // One stat when the path exists as spelled: callers ask this to notice
  // changes, often, and resolving first would cost a second one.
  const std::string spelled = with_forward_slashes(path);
  struct stat st;
  if (stat(spelled.c_str(), &st) == 0) return path_info_from(st, info);
  // Missing as spelled, the common answer for files looked for to see
  // whether they are there (a pack's record): where its directory exists,
  // one stat of the directory and what is known of its names tell the rest.
  std::string directory, name;
  split_last(spelled, &directory, &name);
  if (errno == ENOENT && !name.empty() && name != "." && name != ".." && spelled.find("//") == std::string::npos &&
      stat(directory.empty() ? "." : directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string match = find_other_case(directory, name, &st);
    if (match.empty()) return dos_error_from_errno(ENOENT);  // the directory is there: the file is not
    const std::string resolved = join_path(directory, match);
    if (stat(resolved.c_str(), &st) != 0) return dos_error_from_errno(errno, resolved);
    return path_info_from(st, info);
  }
  std::string resolved = resolve_path(path);
  if (stat(resolved.c_str(), &st) != 0) return dos_error_from_errno(errno, resolved);
  return path_info_from(st, info);
}

uint16_t file_info_of(Handle handle, PathInfo* info) {
  struct stat st;
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno);
  return path_info_from(st, info);
}

uint16_t open_directory(const std::string& path, Handle* handle) {
  *handle = kNoHandle;
  const std::string resolved = resolve_path(path.empty() ? std::string(".") : path);
  // O_PATH: the handle only names the directory, for openat; it reads
  // nothing and needs no right beyond finding the directory.
  const int fd = open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, resolved);
  *handle = fd;
  return kOk;
}

uint16_t open_listed_file(Handle directory, const std::string& name, Handle* handle) {
  *handle = kNoHandle;
  const std::string spelled = with_forward_slashes(name);
  int fd;
  do {
    fd = openat(directory == kNoHandle ? AT_FDCWD : directory, spelled.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return dos_error_from_errno(errno, spelled);
  *handle = fd;
  return kOk;
}

uint16_t open_file(const std::string& path, uint8_t open_mode, Handle* handle) {
  *handle = kNoHandle;
  int flags = O_CLOEXEC;
  switch (open_mode & 0x07) {
    case kAccessRead: flags |= O_RDONLY; break;
    case kAccessWrite: flags |= O_WRONLY; break;
    case kAccessReadWrite: flags |= O_RDWR; break;
    default: return kNoLockService;  // DOS 1: invalid access code
  }
  // The name as spelled first: it is nearly always there, and resolving
  // the letter case beforehand would cost a stat for every open. Only a
  // name that does not exist as spelled is looked for in another case,
  // which is what resolving first would have opened.
  std::string resolved = with_forward_slashes(path);
  int fd = open(resolved.c_str(), flags);
  if (fd < 0 && errno == ENOENT && !resolved.empty()) {
    resolved = resolve_path(path);
    fd = open(resolved.c_str(), flags);
  }
  if (fd < 0) return dos_error_from_errno(errno, resolved);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // DOS never opens a directory
    close(fd);
    set_last_system_error(EISDIR);
    return kAccessDenied;
  }
  uint8_t sharing = open_mode & 0x70;
  if (sharing == kShareDenyWrite || sharing == kShareDenyRead || sharing == kShareDenyAll) {
    // DOS SHARE lets only one exclusive opener in at a time. flock() belongs
    // to the open file description, so it conflicts between processes and
    // between two opens in one process alike, and it is independent of the
    // fcntl() byte-range locks the formats take on the same files.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int saved = errno;
      close(fd);
      if (saved != EWOULDBLOCK) return dos_error_from_errno(saved, resolved);
      // Another opener holds the file exclusively: DOS's sharing
      // violation, which its callers retry.
      set_last_system_error(EWOULDBLOCK);
      return kAccessDenied;
    }
  }
  *handle = fd;
  return kOk;
}

uint16_t create_file(const std::string& path, Handle* handle) {
  about_to_change("create_file");
  *handle = kNoHandle;
  std::string resolved = resolve_path(path);
  directory_names::Change change(resolved);
  int fd = open(resolved.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error_from_errno(errno, resolved);
  change.added(DT_REG);
  *handle = fd;
  return kOk;
}

uint16_t create_new_file(const std::string& path, Handle* handle) {
  about_to_change("create_new_file");
  *handle = kNoHandle;
  std::string target = with_forward_slashes(path);
  auto change = std::make_unique<directory_names::Change>(target);
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) {
    // The directory is not spelled as it exists: find it, then try again.
    std::string directory, name;
    split_last(target, &directory, &name);
    target = join_path(resolve_path(directory), name);
    change = std::make_unique<directory_names::Change>(target);
    fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return dos_error_from_errno(errno, target);
  change->added(DT_REG);
  *handle = fd;
  return kOk;
}

uint16_t open_or_create_file(const std::string& path, Handle* handle) {
  about_to_change("open_or_create_file");
  *handle = kNoHandle;
  std::string resolved = resolve_path(path);
  directory_names::Change change(resolved);
  int fd = open(resolved.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error_from_errno(errno, resolved);
  change.added(DT_REG);
  *handle = fd;
  return kOk;
}

uint16_t create_unique_file(const std::string& directory, std::string* full_name, Handle* handle) {
  about_to_change("create_unique_file");
  *handle = kNoHandle;
  std::string resolved_directory = resolve_path(directory);
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  static const char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t value = name_generator()();
    std::string name(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) name[i] = kHex[value & 0x0F];
    std::string target = join_path(resolved_directory, name);
    directory_names::Change change(target);
    int fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      change.added(DT_REG);
      *handle = fd;
      *full_name = prefix + name;
      return kOk;
    }
    if (errno != EEXIST) return dos_error_from_errno(errno, target);
  }
  return kFileExists;
}

uint16_t read_file(Handle handle, void* buffer, uint32_t count, uint32_t* bytes_read) {
  *bytes_read = 0;
  auto* out = static_cast<char*>(buffer);
  while (*bytes_read < count) {
    ssize_t n = read(handle, out + *bytes_read, count - *bytes_read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) break;
    *bytes_read += static_cast<uint32_t>(n);
  }
  return kOk;
}

uint16_t read_file_once(Handle handle, void* buffer, uint32_t count, uint32_t* bytes_read) {
  *bytes_read = 0;
  ssize_t n;
  do {
    n = read(handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return dos_error_from_errno(errno);
  *bytes_read = static_cast<uint32_t>(n);
  return kOk;
}

uint16_t write_file(Handle handle, const void* buffer, uint32_t count, uint32_t* bytes_written) {
  about_to_change("write_file");
  *bytes_written = 0;
  if (count == 0) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0 || ftruncate(handle, here) != 0) return dos_error_from_errno(errno);
    return kOk;
  }
  const auto* in = static_cast<const char*>(buffer);
  while (*bytes_written < count) {
    ssize_t n = write(handle, in + *bytes_written, count - *bytes_written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) return kDiskFull;
    *bytes_written += static_cast<uint32_t>(n);
  }
  return kOk;
}

uint16_t read_file_at(Handle handle, int64_t offset, void* buffer, uint32_t count,
                      uint32_t* bytes_read) {
  *bytes_read = 0;
  auto* out = static_cast<char*>(buffer);
  while (*bytes_read < count) {
    ssize_t n = pread(handle, out + *bytes_read, count - *bytes_read,
                      static_cast<off_t>(offset + *bytes_read));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) break;
    *bytes_read += static_cast<uint32_t>(n);
    // A pread that gives fewer bytes than asked for has met the end of the
    // file: pread works only on what can seek (files and devices, whose
    // reads Linux does not cut short but at the end; a signal stops one
    // before it transfers anything, EINTR above), and FUSE and network file
    // systems keep that rule. Asking again would only read nothing, and
    // callers read windows of 64 KiB and more that mostly run past the end:
    // that second call was a sixth of the notifier's reads of a base.
    if (*bytes_read < count) break;
  }
  return kOk;
}

uint16_t write_file_at(Handle handle, int64_t offset, const void* buffer, uint32_t count,
                       uint32_t* bytes_written) {
  about_to_change("write_file_at");
  *bytes_written = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (*bytes_written < count) {
    ssize_t n = pwrite(handle, in + *bytes_written, count - *bytes_written,
                       static_cast<off_t>(offset + *bytes_written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dos_error_from_errno(errno);
    }
    if (n == 0) return kDiskFull;
    *bytes_written += static_cast<uint32_t>(n);
  }
  return kOk;
}

uint16_t seek_file(Handle handle, int64_t offset, SeekFrom from, int64_t* new_position) {
  int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t position = lseek(handle, static_cast<off_t>(offset), whence);
  if (position < 0) return dos_error_from_errno(errno);
  if (new_position != nullptr) *new_position = position;
  return kOk;
}

uint16_t file_size_of(Handle handle, int64_t* size) {
  *size = 0;
  struct stat st;
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno);
  *size = static_cast<int64_t>(st.st_size);
  return kOk;
}

uint16_t close_file(Handle handle) {
  // Closing releases the flock() of a sharing mode and, because the record
  // locks are open-file-description locks, only the locks taken through this
  // very handle: other descriptors of the same file keep theirs.
  if (close(handle) != 0 && errno != EINTR) return dos_error_from_errno(errno);
  return kOk;
}

namespace {

// renameat2, told to what is known of both directories; errno is left as
// the call left it.
bool move_names(const std::string& source, const std::string& target, unsigned int flags) {
  directory_names::Change from(source);
  directory_names::Change to(target);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0) return false;
  from.moved_to(to, DT_REG);
  return true;
}

}  // namespace

uint16_t delete_file(const std::string& path) {
  about_to_change("delete_file");
  std::string resolved = resolve_path(path);
  struct stat st;
  if (lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    set_last_system_error(EISDIR);
    return kAccessDenied;
  }
  directory_names::Change change(resolved);
  if (unlink(resolved.c_str()) != 0) return dos_error_from_errno(errno, resolved);
  change.removed();
  return kOk;
}

uint16_t link_file(const std::string& existing, const std::string& new_name) {
  about_to_change("link_file");
  std::string source = resolve_path(existing);
  std::string target = with_forward_slashes(new_name);
  std::string directory, name;
  split_last(target, &directory, &name);
  if (!directory.empty() && !path_is_present(directory)) target = join_path(resolve_path(directory), name);
  directory_names::Change added(target);
  if (link(source.c_str(), target.c_str()) == 0) {
    added.added(DT_REG);
    return kOk;
  }
  int saved = errno;
  // link() never replaces a name, so EEXIST is another writer's file. Some
  // file systems (FAT, some network mounts) have no hard links: there a
  // rename that refuses to replace gives the same exclusive name.
  if (saved == EPERM || saved == EOPNOTSUPP || saved == EXDEV || saved == EMLINK) {
    if (move_names(source, target, RENAME_NOREPLACE)) return kOk;
    saved = errno;
  }
  return dos_error_from_errno(saved, target);
}

namespace {
bool unnamed_files_available = true;
}  // namespace

void set_unnamed_files_available(bool available) { unnamed_files_available = available; }

uint16_t create_unnamed_file(const std::string& directory, Handle* handle) {
  about_to_change("create_unnamed_file");
  *handle = kNoHandle;
  if (!unnamed_files_available) return kNoLockService;
  // As spelled first: a search for the directory's letter case costs a
  // call per message, and most directories are spelled as they exist.
  std::string resolved = with_forward_slashes(directory.empty() ? std::string(".") : directory);
  int fd = open(resolved.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) {
    resolved = resolve_path(resolved);
    fd = open(resolved.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  }
  if (fd >= 0) {
    *handle = fd;
    return kOk;
  }
  // Kernels and file systems without O_TMPFILE say so in several ways: an
  // old kernel sees O_DIRECTORY|O_RDWR on a directory (EISDIR), others
  // refuse the flag (EOPNOTSUPP, EINVAL).
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kNoLockService;
  // The one name given is the directory's: when it is missing, it is the
  // path that is not found (3), as for a file created in it.
  if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
  return dos_error_from_errno(errno, resolved);
}

uint16_t name_unnamed_file(Handle handle, const std::string& new_name) {
  about_to_change("name_unnamed_file");
  // Like link(), linkat never replaces a name: EEXIST is another writer's
  // file. Naming the descriptor itself (AT_EMPTY_PATH) is the cheap way,
  // but needs a capability most users lack (ENOENT without it); the
  // descriptor's /proc name does the same for anybody.
  std::string target = with_forward_slashes(new_name);
  auto change = std::make_unique<directory_names::Change>(target);
  if (linkat(handle, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) {
    change->added(DT_REG);
    return kOk;
  }
  if (errno != ENOENT && errno != EPERM) return dos_error_from_errno(errno, target);
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    change->added(DT_REG);
    return kOk;
  }
  if (errno == ENOENT && access(self.c_str(), F_OK) == 0) {
    // The directory is not spelled as it exists: find it, then try again.
    std::string directory, name;
    split_last(target, &directory, &name);
    target = join_path(resolve_path(directory), name);
    change = std::make_unique<directory_names::Change>(target);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      change->added(DT_REG);
      return kOk;
    }
  }
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) return kNoLockService;  // no /proc
  return dos_error_from_errno(errno, target);
}

uint16_t create_unnamed_file(Handle directory, Handle* handle) {
  about_to_change("create_unnamed_file");
  *handle = kNoHandle;
  if (!unnamed_files_available) return kNoLockService;
  int fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    *handle = fd;
    return kOk;
  }
  // As above: no O_TMPFILE here.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kNoLockService;
  if (errno == ENOENT || errno == ENOTDIR) return kPathNotFound;
  return dos_error_from_errno(errno);
}

uint16_t name_unnamed_file(Handle handle, Handle directory, const std::string& name) {
  about_to_change("name_unnamed_file");
  // As above: AT_EMPTY_PATH where the capability allows, else the
  // descriptor's /proc name.
  if (linkat(handle, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return kOk;
  if (errno != ENOENT && errno != EPERM) return dos_error_from_errno(errno, name);
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  if (linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return kOk;
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) return kNoLockService;  // no /proc
  return dos_error_from_errno(errno, name);
}

uint16_t move_file(const std::string& existing, const std::string& new_name) {
  about_to_change("move_file");
  std::string source = resolve_path(existing);
  std::string target = with_forward_slashes(new_name);
  std::string directory, name;
  split_last(target, &directory, &name);
  if (!directory.empty() && !path_is_present(directory)) target = join_path(resolve_path(directory), name);
  // RENAME_NOREPLACE: a plain rename() would silently replace a file
  // another program created under the new name meanwhile.
  if (move_names(source, target, RENAME_NOREPLACE)) return kOk;
  return dos_error_from_errno(errno, target);
}

uint16_t replace_file(const std::string& existing, const std::string& target) {
  about_to_change("replace_file");
  std::string source = resolve_path(existing);
  // resolve_path gives the existing spelling of the target when there is
  // one, and the name as spelled (in a resolved directory) otherwise.
  std::string destination = resolve_path(target);
  if (move_names(source, destination, 0)) return kOk;
  return dos_error_from_errno(errno, destination);
}

void set_change_watcher(ChangeWatcher watcher) { change_watcher = watcher; }

uint16_t commit_directory(const std::string& directory) {
  std::string resolved = directory.empty() ? std::string(".") : resolve_path(directory);
  int fd = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, resolved);
  // Some file systems refuse fsync on a directory (EINVAL): nothing more
  // can be done there, and their renames are as durable as they get.
  int result = fsync(fd);
  int saved = errno;
  close(fd);
  if (result != 0 && saved != EINVAL && saved != EROFS) return dos_error_from_errno(saved, resolved);
  return kOk;
}

bool exists_as_spelled(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(with_forward_slashes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint16_t create_new_file_as_spelled(const std::string& path, Handle* handle) {
  about_to_change("create_new_file");
  *handle = kNoHandle;
  const std::string target = with_forward_slashes(path);
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error_from_errno(errno, target);
  *handle = fd;
  return kOk;
}

uint16_t open_or_create_file_as_spelled(const std::string& path, Handle* handle) {
  about_to_change("open_or_create_file");
  *handle = kNoHandle;
  const std::string target = with_forward_slashes(path);
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error_from_errno(errno, target);
  *handle = fd;
  return kOk;
}

uint16_t link_as_spelled(const std::string& existing, const std::string& new_name) {
  about_to_change("link_file");
  const std::string source = with_forward_slashes(existing);
  const std::string target = with_forward_slashes(new_name);
  if (link(source.c_str(), target.c_str()) == 0) return kOk;
  int saved = errno;
  // As in link_file: without hard links, a rename that refuses to replace.
  if (saved == EPERM || saved == EOPNOTSUPP || saved == EXDEV || saved == EMLINK) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kOk;
    saved = errno;
  }
  return dos_error_from_errno(saved, target);
}

uint16_t move_as_spelled(const std::string& existing, const std::string& new_name) {
  about_to_change("move_file");
  const std::string source = with_forward_slashes(existing);
  const std::string target = with_forward_slashes(new_name);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  return dos_error_from_errno(errno, target);
}

uint16_t delete_as_spelled(const std::string& path) {
  about_to_change("delete_file");
  const std::string target = with_forward_slashes(path);
  if (unlink(target.c_str()) == 0) return kOk;
  // unlink() refuses a directory (EISDIR on Linux, EPERM elsewhere), which
  // delete_file reports as access denied without trying.
  return dos_error_from_errno(errno, target);
}

uint16_t commit_file(Handle handle) {
  if (fdatasync(handle) != 0 && errno != EINVAL && errno != EROFS) return dos_error_from_errno(errno);
  return kOk;
}

uint16_t copy_file_bytes(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                         int64_t length, int64_t* copied) {
  *copied = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (*copied < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - *copied, 1 << 20));
    loff_t in = from_offset + *copied, out = to_offset + *copied;
    ssize_t done = -1;
    if (in_kernel) {
      done = copy_file_range(from, &in, to, &out, want, 0);
      // Not between these files (another file system, an old kernel, a
      // file system without it): the same through a buffer.
      if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
        in_kernel = false;
        continue;
      }
    } else {
      buffer.resize(want);
      done = pread(from, buffer.data(), want, in);
      if (done > 0) {
        ssize_t written = 0;
        while (written < done) {
          ssize_t step = pwrite(to, buffer.data() + written, static_cast<size_t>(done - written),
                                out + written);
          if (step < 0 && errno == EINTR) continue;
          if (step <= 0) return dos_error_from_errno(step < 0 ? errno : ENOSPC);
          written += step;
        }
      }
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return dos_error_from_errno(errno);
    if (done == 0) break;  // the end of `from`
    *copied += done;
  }
  return kOk;
}

namespace {

// Byte-range locks are open-file-description (OFD) locks, not classic POSIX
// record locks. A classic fcntl() lock belongs to the process and dies when
// the process closes *any* descriptor of the file; the formats open the
// same file more than once (a whole-file helper reading a few bytes of a
// base whose files are open), and that close would silently drop the base
// lock. OFD locks belong to the open file description and live until it is
// closed. They still conflict with the classic locks other FidoNet programs
// on Linux take on the same bytes, and, unlike classic locks, two opens of
// one file in the same process exclude each other, as two DOS handles did.
uint16_t set_lock(Handle handle, short type, uint32_t offset, uint32_t length) {
  if (length == 0) return kOk;  // an empty region locks nothing
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(offset);
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // required to be 0 for OFD locks
  while (fcntl(handle, F_OFD_SETLK, &region) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return kLockViolation;
    if (errno == EBADF && type == F_WRLCK) {
      // A write lock needs a descriptor open for writing (DOS did not care,
      // but every format opens the file it locks for reading and writing):
      // asked only now, so that a lock that succeeds costs one call.
      const int flags = fcntl(handle, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        set_last_system_error(EBADF);
        return kAccessDenied;
      }
      errno = EBADF;
    }
    return dos_error_from_errno(errno);  // ENOLCK, EOPNOTSUPP, EINVAL give 1
  }
  return kOk;
}

}  // namespace

uint16_t lock_bytes(Handle handle, uint32_t offset, uint32_t length) {
  return set_lock(handle, F_WRLCK, offset, length);
}

uint16_t lock_bytes_shared(Handle handle, uint32_t offset, uint32_t length) {
  return set_lock(handle, F_RDLCK, offset, length);
}

uint16_t unlock_bytes(Handle handle, uint32_t offset, uint32_t length) {
  return set_lock(handle, F_UNLCK, offset, length);
}

uint16_t region_locked_elsewhere(Handle handle, uint32_t offset, uint32_t length, bool* locked) {
  *locked = false;
  if (length == 0) return kOk;
  // F_OFD_GETLK answers for a lock we would ask for: asking for an
  // exclusive one, any lock of another open conflicts and is reported
  // (l_type comes back F_UNLCK when none does). Locks of this same open
  // never conflict with it and are not reported.
  struct flock region = {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(offset);
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // required to be 0 for OFD locks
  while (fcntl(handle, F_OFD_GETLK, &region) != 0) {
    if (errno == EINTR) continue;
    return dos_error_from_errno(errno);
  }
  *locked = region.l_type != F_UNLCK;
  return kOk;
}

namespace {

// Adds the entry `name` of `full_path`, whose stat is `st`, when it is a
// regular file or directory that `attribute_mask` lets through.
void add_found_entry(const std::string& full_path, std::string name, const struct stat& st,
                     uint8_t attribute_mask, std::vector<DirEntry>* entries) {
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  DirEntry entry;
  entry.attributes = static_cast<uint8_t>(attributes_of(full_path, name, st));
  // Hidden and directory entries are found only when the mask asks for them.
  uint8_t restricted = entry.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
  if ((restricted & ~attribute_mask) != 0) return;
  entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  entry.name = std::move(name);
  entries->push_back(std::move(entry));
}

}  // namespace

uint16_t DirSearch::find_first(const std::string& pattern, uint8_t attribute_mask) {
  entries_.clear();
  next_ = 0;
  std::string directory, name;
  split_last(with_forward_slashes(pattern), &directory, &name);
  struct stat st;
  if (!name.empty() && !has_wildcards(name)) {
    // The common case, one name spelled as it exists: its stat alone shows
    // that the directory exists and what the entry is.
    std::string spelled = join_path(directory, name);
    if (stat(spelled.c_str(), &st) == 0) {
      add_found_entry(spelled, std::move(name), st, attribute_mask, &entries_);
      return find_next() == kOk ? kOk : kFileNotFound;
    }
  }
  std::string resolved_directory = directory.empty() ? std::string() : resolve_path(directory);
  if (!resolved_directory.empty() &&
      (stat(resolved_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return kPathNotFound;
  }
  if (name.empty()) return kNoMoreFiles;

  std::vector<std::string> names;
  if (has_wildcards(name)) {
    // The directory's stat just taken tells the kept names whether they
    // still hold; the current directory has not been looked at yet.
    if (resolved_directory.empty() && (stat(".", &st) != 0 || !S_ISDIR(st.st_mode))) return kPathNotFound;
    directory_names::for_each_entry(resolved_directory, st, [&](const directory_names::Entry& entry) {
      if (wildcard_match(name, entry.name)) names.push_back(entry.name);
    });
  } else {
    // Without wildcards a search finds one entry: the exact spelling, or
    // else the first name that differs from it only in letter case.
    if (path_is_present(join_path(resolved_directory, name))) {
      names.push_back(name);
    } else if (std::string match = find_other_case(resolved_directory, name,
                                                   resolved_directory.empty() ? nullptr : &st);
               !match.empty()) {
      names.push_back(match);
    }
  }
  for (std::string& found : names) {
    std::string full = join_path(resolved_directory, found);
    if (stat(full.c_str(), &st) != 0) continue;
    add_found_entry(full, std::move(found), st, attribute_mask, &entries_);
  }
  return find_next() == kOk ? kOk : (has_wildcards(name) ? kNoMoreFiles : kFileNotFound);
}

uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names) {
  return find_plain_file_names(pattern, names, nullptr);
}

uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names,
                               std::vector<uint64_t>* inodes) {
  return find_plain_file_names(pattern, names, inodes, nullptr);
}

uint16_t find_plain_file_names(const std::string& pattern, std::vector<std::string>* names,
                               std::vector<uint64_t>* inodes, std::string* spelled_directory) {
  names->clear();
  if (inodes != nullptr) inodes->clear();
  std::string directory, name;
  split_last(with_forward_slashes(pattern), &directory, &name);
  if (spelled_directory != nullptr) *spelled_directory = directory;
  if (!has_wildcards(name)) {
    DirSearch search;
    uint16_t result = search.find_first(pattern, kAttrReadOnly | kAttrArchive);
    if (result == kOk) {
      names->push_back(search.entry().name);
      if (inodes != nullptr) {
        PathInfo info;
        inodes->push_back(path_info(join_path(directory, names->back()), &info) == kOk ? info.inode : 0);
      }
    }
    return result == kPathNotFound ? kPathNotFound : kOk;
  }
  std::string resolved_directory = directory.empty() ? std::string() : resolve_path(directory);
  if (spelled_directory != nullptr) *spelled_directory = resolved_directory;
  if (inodes != nullptr) {
    // Which file each name is: read from the directory itself, as the
    // entries tell it (the names kept below know no inodes).
    DIR* dir = opendir(resolved_directory.empty() ? "." : resolved_directory.c_str());
    if (dir == nullptr) return kPathNotFound;
    while (struct dirent* entry = readdir(dir)) {
      // Hidden names (and with them "." and "..") are not plain files here.
      if (entry->d_name[0] == '.' || !wildcard_match(name, entry->d_name)) continue;
      bool plain = entry->d_type == DT_REG;
      uint64_t inode = entry->d_ino;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        // The file system does not say, or the entry is a link: ask the file.
        struct stat st;
        plain = stat(join_path(resolved_directory, entry->d_name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode);
        if (plain) inode = static_cast<uint64_t>(st.st_ino);
      }
      if (plain) {
        names->emplace_back(entry->d_name);
        inodes->push_back(inode);
      }
    }
    closedir(dir);
    return kOk;
  }
  struct stat st;
  if (stat(resolved_directory.empty() ? "." : resolved_directory.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return kPathNotFound;
  }
  // Callers ask this often of large directories (the notifier, for every
  // mail it delivers): only the names wanted are copied out.
  std::vector<std::string> ask_the_file;
  directory_names::for_each_entry(resolved_directory, st, [&](const directory_names::Entry& entry) {
    // Hidden names are not plain files here.
    if (entry.name[0] == '.' || !wildcard_match(name, entry.name)) return;
    if (entry.type == DT_REG) {
      names->push_back(entry.name);
    } else if (entry.type == DT_UNKNOWN || entry.type == DT_LNK) {
      ask_the_file.push_back(entry.name);
    }
  });
  for (std::string& entry : ask_the_file) {
    // The file system does not say, or the entry is a link (whose target
    // may change without its directory changing): ask the file now.
    struct stat file;
    if (stat(join_path(resolved_directory, entry).c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
      names->push_back(std::move(entry));
    }
  }
  return kOk;
}

uint16_t DirSearch::find_next() {
  if (next_ >= entries_.size()) return kNoMoreFiles;
  ++next_;
  return kOk;
}

int64_t clock_now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  std::string directory = buffer.data();
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

LocalTime local_now() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  LocalTime result;
  result.year = static_cast<uint16_t>(local.tm_year + 1900);
  result.month = static_cast<uint16_t>(local.tm_mon + 1);
  result.day = static_cast<uint16_t>(local.tm_mday);
  result.hour = static_cast<uint16_t>(local.tm_hour);
  result.minute = static_cast<uint16_t>(local.tm_min);
  result.second = static_cast<uint16_t>(std::min(local.tm_sec, 59));  // no leap second on DOS
  return result;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void sleep_ms(uint32_t milliseconds) {
  struct timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                               static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool user_locale_is_utf8() {
  // nl_langinfo answers for the process's locale, which is "C" until it is
  // set: the user's is taken for the question and the old one put back, so
  // that nothing else in the process (iconv's defaults, the character
  // classes) changes with it.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const std::string codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8";
}

void console_write(std::string_view text) {
  // An empty view may have no buffer at all, which fwrite must not be given.
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

}  // namespace morvalen::platform
