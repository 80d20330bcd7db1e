// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_switch.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::hudson {
namespace {

constexpr char kEndLine[] = "end";

std::string lower_name(const std::string& path) {
  std::string name = path.substr(parent_directory(path).size());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool same_directory(const std::string& a, const std::string& b) {
  platform::PathInfo first, second;
  return platform::path_info(a.empty() ? "." : a, &first) == 0 &&
         platform::path_info(b.empty() ? "." : b, &second) == 0 && first.device == second.device &&
         first.inode == second.inode;
}

// The switch record is a file in a directory others may write to: it is
// followed only where it names one of the base's own files, in the base's
// own directories, each with its new file beside it. Anything else could
// have the next writer rename files anywhere.
bool acceptable(const FileSwitch& file, const std::string& base_dir) {
  static const char* const kNames[] = {kHeaderFileName, kIndexFileName,      kToIndexFileName,
                                       kTextFileName,   kInfoFileName,       kLastReadFileName,
                                       kEchoExportFileName, kNetExportFileName};
  const std::string name = lower_name(file.target);
  if (file.staged != file.target + kStagedSuffix ||
      std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames) ||
      file.in_place != (name == kInfoFileName)) {
    return false;
  }
  const std::string directory = parent_directory(file.target);
  return same_directory(directory, base_dir) ||
         (!last_read_dir.empty() && name == kLastReadFileName &&
          same_directory(directory, with_backslash(last_read_dir))) ||
         (!export_dir.empty() && (name == kEchoExportFileName || name == kNetExportFileName) &&
          same_directory(directory, with_backslash(export_dir)));
}

bool read_whole(const std::string& path, std::string* bytes) {
  int32_t size = file_size(path);
  if (size < 0) return false;
  bytes->assign(static_cast<size_t>(size), '\0');
  return size == 0 || read_file_block(path, bytes->data(), static_cast<uint32_t>(size)) == 0;
}

// One line per file: "R" (rename) or "I" (in place), the staged path and
// the target path, tab-separated; then "end", so a record that is not
// whole is never taken for one.
std::string encode_switch(const std::vector<FileSwitch>& files) {
  std::string text;
  for (const FileSwitch& file : files) {
    text += file.in_place ? "I\t" : "R\t";
    text += file.staged + "\t" + file.target + "\n";
  }
  return text + kEndLine + "\n";
}

std::vector<FileSwitch> decode_switch(const std::string& text) {
  std::vector<FileSwitch> files;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return {};
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == kEndLine) return at == text.size() ? files : std::vector<FileSwitch>{};
    size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first != 1 || second == std::string::npos || (line[0] != 'R' && line[0] != 'I')) return {};
    files.push_back({line.substr(2, second - 2), line.substr(second + 1), line[0] == 'I'});
  }
  return {};
}

uint16_t commit_directories(const std::vector<FileSwitch>& files, const std::string& base_dir) {
  std::set<std::string> directories{base_dir};
  for (const FileSwitch& file : files) directories.insert(parent_directory(file.target));
  for (const std::string& directory : directories) {
    if (uint16_t error = platform::commit_directory(directory); error != 0) return error;
  }
  return 0;
}

}  // namespace

std::string own_file_path(const std::string& base_dir, const char* name) {
  std::string directory = platform::resolve_path(base_dir);
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + name;
}

bool switch_recorded(const std::string& base_dir) {
  return platform::exists_as_spelled(own_file_path(base_dir, kSwitchFileName));
}

std::vector<FileSwitch> pending_switch(const std::string& base_dir) {
  const std::string record = own_file_path(base_dir, kSwitchFileName);
  std::string text;
  if (!platform::exists_as_spelled(record) || !read_whole(record, &text)) return {};
  std::vector<FileSwitch> files = decode_switch(text);
  for (const FileSwitch& file : files) {
    if (!acceptable(file, base_dir)) return {};
  }
  return files;
}

std::string current_path(const std::string& base_dir, const std::string& target) {
  // Two stats in the usual case: no switch record, nothing to look up.
  if (!switch_recorded(base_dir)) return target;
  // Compared as files, not as spellings: the base may be named by a
  // relative path, another letter case or through a link.
  platform::PathInfo wanted;
  if (platform::path_info(target, &wanted) != 0) return target;
  for (const FileSwitch& file : pending_switch(base_dir)) {
    platform::PathInfo named;
    if (file.in_place || platform::path_info(file.target, &named) != 0 ||
        named.device != wanted.device || named.inode != wanted.inode) {
      continue;
    }
    // Gone means renamed already: the target is the new file.
    return file_exists(file.staged) ? file.staged : target;
  }
  return target;
}

uint16_t commit_switch(const std::string& base_dir, const std::vector<FileSwitch>& files) {
  const std::string draft = base_dir + kSwitchDraftFileName;
  const std::string record = encode_switch(files);
  if (uint16_t error = write_file_durably(draft, record.data(), static_cast<uint32_t>(record.size()));
      error != 0) {
    return error;
  }
  if (uint16_t error = platform::replace_file(draft, base_dir + kSwitchFileName); error != 0) {
    return error;
  }
  return platform::commit_directory(base_dir);
}

uint16_t finish_switch(const std::string& base_dir, BlockFile& locked_info, bool* switched) {
  *switched = false;
  const std::string record = own_file_path(base_dir, kSwitchFileName);
  if (!platform::exists_as_spelled(record)) return 0;
  std::vector<FileSwitch> files = pending_switch(base_dir);
  if (files.empty()) {
    // Not whole: written by something else, or damaged. Left for people.
    return platform::kGeneralFailure;
  }
  *switched = true;
  for (const FileSwitch& file : files) {
    if (file.in_place || !file_exists(file.staged)) continue;
    if (uint16_t error = platform::replace_file(file.staged, file.target); error != 0) return error;
  }
  if (uint16_t error = commit_directories(files, base_dir); error != 0) return error;
  // The info record last: until it is written the old one stands, and it
  // agrees with the new files too (the same live counts, a highest number
  // at least as high).
  for (const FileSwitch& file : files) {
    if (!file.in_place) continue;
    std::string info;
    if (!read_whole(file.staged, &info) || info.size() != kInfoSize) return platform::kGeneralFailure;
    if (uint16_t error = locked_info.seek(0); error != 0) return error;
    if (!write_retry(locked_info, info.data(), 1)) return last_io_error;
    if (uint16_t error = platform::commit_file(locked_info.handle()); error != 0) return error;
  }
  if (uint16_t error = platform::delete_file(record); error != 0) return error;
  if (uint16_t error = platform::commit_directory(base_dir); error != 0) return error;
  for (const FileSwitch& file : files) {
    if (file.in_place) platform::delete_file(file.staged);
  }
  return 0;
}

}  // namespace morvalen::hudson
