// SPDX-License-Identifier: MIT
#include "msgbase/areas/config/config_reading.h"

#include <map>
#include <utility>

#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:..." (a drive letter) or "\\server..." (a network name): DOS paths that
// name nothing on this system.
bool is_dos_only_path(std::string_view path) {
  // One letter and a colon are enough, so "C:" alone and the drive-relative "C:MAIL" count as well
  // as "C:\MAIL".
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  const bool network = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  return drive || network;
}

// The length of `prefix` in `path` when the path starts with it, whole
// components only, letter case and the kind of separator ignored; 0 when
// it does not.
size_t prefix_length(std::string_view path, std::string_view prefix) {
  while (!prefix.empty() && is_separator(prefix.back())) prefix.remove_suffix(1);
  // A prefix made only of separators is empty by now and matches nothing, so a mapping from "/"
  // never applies.
  if (prefix.empty() || path.size() < prefix.size()) return 0;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = path[i];
    const char b = prefix[i];
    if (is_separator(a) && is_separator(b)) continue;
    if (lower_char(a) != lower_char(b)) return 0;
  }
  // The match must end at a component boundary: "C:\MAIL" covers "c:/mail/net" with length 7, but
  // not "C:\MAILBOX".
  if (path.size() > prefix.size() && !is_separator(path[prefix.size()])) return 0;
  return prefix.size();
}

// Only a leading "/" makes a path absolute here, so system_path turns backslashes round before it
// calls this. An empty path stays empty instead of becoming the directory itself.
std::string joined(const std::string& directory, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return in_directory(directory, path);
}

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

bool starts_with_text(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

// Accepts decimal digits only, with no sign or blanks, and leaves *value untouched on failure. Ten
// characters are enough for 4294967295, the largest uint32_t, and keep the 64-bit sum from
// overflowing; a ten-digit number above it, such as 4294967296, fails the range check after the
// loop.
bool parse_count(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Splits at blanks and tabs. With `quotes`, a quote opens a quoted word only where a word begins;
// inside an unquoted word it is an ordinary character. On failure *error is set and the words
// found before the open quote stay in *words.
bool split_config_words(std::string_view line, bool quotes, bool escapes,
                        std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (quotes && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (escapes && c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
          continue;
        }
        word += c;
      }
      if (!closed) {
        *error = "a quote is not closed";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    // A quoted word is added even when it is empty, so "" yields an empty word, while unquoted
    // words hold at least one character. Text right after a closing quote starts a new word: "a"b
    // gives a and b.
    words->push_back(std::move(word));
  }
  return true;
}

// Reads the whole file into memory before cutting it into lines, so a file that fails any check
// leaves *lines empty. An empty file succeeds with no lines.
bool read_config_lines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  lines->clear();
  platform::PathInfo info;
  if (platform::path_info(path, &info) != 0) {
    *error = "cannot read " + path + ": no such file";
    return false;
  }
  if (!info.is_plain_file) {
    *error = "cannot read " + path + ": not a plain file";
    return false;
  }
  if (info.size > static_cast<int64_t>(kMaxConfigFileBytes)) {
    *error = path + " is larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB";
    return false;
  }
  platform::Handle handle = platform::kNoHandle;
  if (platform::open_file(path, platform::kAccessRead | platform::kShareDenyNone, &handle) != 0) {
    *error = "cannot open " + path;
    return false;
  }
  std::string text;
  char buffer[8192];
  uint16_t failure = 0;
  for (;;) {
    uint32_t got = 0;
    failure = platform::read_file(handle, buffer, sizeof buffer, &got);
    if (failure != 0 || got == 0) break;
    text.append(buffer, got);
    // The size may have grown since it was asked.
    if (text.size() > kMaxConfigFileBytes) break;
  }
  // Closed before the result is looked at, so the error returns below cannot leak the handle.
  platform::close_file(handle);
  if (failure != 0) {
    *error = "cannot read " + path;
    return false;
  }
  // Leaving the loop for size keeps `failure` at 0, just as the normal end of the file does; this
  // test tells the two apart.
  if (text.size() > kMaxConfigFileBytes) {
    *error = path + " is larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB";
    return false;
  }
  // DOS editors end a text with Ctrl-Z; nothing after it is text.
  const size_t end_mark = text.find('\x1a');
  if (end_mark != std::string::npos) text.resize(end_mark);
  // Tested after the cut at Ctrl-Z, so NUL padding behind the end mark does no harm.
  if (text.find('\0') != std::string::npos) {
    *error = path + " holds NUL bytes: not a text configuration";
    return false;
  }
  // A newline ends a line rather than starting another: "a\r\nb\n" gives a and b with no empty
  // third line. Empty lines in between are kept, so that index plus one stays the line number.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// Only records the problem; the caller decides whether reading goes on.
void CatalogueBuilder::error(const ConfigPlace& place, std::string message) {
  ConfigProblem problem;
  problem.place = place;
  problem.message = std::move(message);
  errors_.push_back(std::move(problem));
}

void CatalogueBuilder::warning(const ConfigPlace& place, std::string message) {
  ConfigProblem problem;
  problem.place = place;
  problem.message = std::move(message);
  warnings_.push_back(std::move(problem));
}

// Each true return must be matched by one leave_file call; after false nothing was pushed and
// leave_file must not be called. Problems are reported at `from`, the place that named the file.
bool CatalogueBuilder::enter_file(const std::string& path, const std::string& directory,
                                  const ConfigPlace& from, ConfigFile* file) {
  file->path = joined(directory.empty() ? platform::current_directory() : directory, path);
  file->directory = parent_directory(file->path);
  // The root directory "/" keeps its slash, since without it the name would be empty.
  if (file->directory.size() > 1 && file->directory.back() == '/') file->directory.pop_back();
  if (stack_.size() >= kMaxIncludeDepth) {
    error(from, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files (at " +
                    file->path + ")");
    return false;
  }
  platform::PathInfo info;
  if (platform::path_info(file->path, &info) == 0) {
    // The file's identity, not its spelling: "../fido/config", a link or
    // another letter case name the same file.
    for (const OpenFile& open : stack_) {
      // The open files are searched before the finished ones because an open file is in both
      // lists; the other order would report a loop as a second reading.
      if (open.device == info.device && open.inode == info.inode) {
        error(from, "include loop: " + file->path + " is already being read (" + open.path + ")");
        return false;
      }
    }
    for (const OpenFile& done : read_) {
      if (done.device == info.device && done.inode == info.inode) {
        error(from, file->path + " is read a second time (its areas would be defined twice)");
        return false;
      }
    }
  }
  std::string problem;
  if (!read_config_lines(file->path, &file->lines, &problem)) {
    error(from, problem);
    return false;
  }
  stack_.push_back({info.device, info.inode, file->path});
  // stack_ shrinks again in leave_file, but read_ does not, which is how a file already finished
  // is recognised. A file that could not be read enters neither list.
  read_.push_back(stack_.back());
  return true;
}

void CatalogueBuilder::leave_file() {
  if (!stack_.empty()) stack_.pop_back();
}

// Mappings are tried before the DOS check, so a mapped "C:\..." path is accepted. On false only
// *problem is set and *path is left alone.
bool CatalogueBuilder::system_path(std::string_view written, const std::string& directory,
                                   std::string* path, std::string* problem) const {
  std::string result(written);
  size_t best = 0;
  const PathMapping* mapping = nullptr;
  for (const PathMapping& candidate : options_.path_map) {
    const size_t length = prefix_length(written, candidate.from);
    // The longest matching prefix wins whatever the order of the map; between equal lengths the
    // first one listed stays.
    if (length > best) {
      best = length;
      mapping = &candidate;
    }
  }
  if (mapping != nullptr) {
    // The length leaves out the prefix's trailing separators, so the rest keeps its leading one:
    // with "C:\FIDO\" mapped to "/fido", "c:\fido\msg" becomes "/fido\msg", and the loop below
    // makes it "/fido/msg".
    result = mapping->to + std::string(written.substr(best));
  } else if (is_dos_only_path(written)) {
    *problem = "the DOS path " + std::string(written) +
               " names nothing on this system, and no path mapping covers it";
    return false;
  }
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  *path = joined(directory, result);
  return true;
}

// An area without a usable base is still added, with its reason in unusable_ and a warning, so its
// tag also takes part in the duplicate check of finish. Passthrough is settled first and gives no
// warning.
void CatalogueBuilder::add_area(CatalogueEntry entry, const AreaBase& base) {
  entry.passthrough = base.passthrough;
  if (base.passthrough) {
    entry.format_name = "passthrough";
    entry.base_path.clear();
    entries_.push_back(std::move(entry));
    return;
  }
  entry.base_path = base.path;
  // A reason the reader already found goes before any look at the format, whose letter may not be
  // meaningful then.
  if (!base.unusable.empty()) {
    entry.unusable_ = base.unusable;
  } else if (!base.other_format.empty()) {
    entry.format_name = base.other_format;
    entry.unusable_ = base.other_format + " bases are not among this library's formats";
  } else if (const MessageFormat* format = format_for_letter(base.letter)) {
    entry.format = format;
    entry.format_name = format->name;
    const std::string area_path = format->area_path_for_base(base.path, base.number);
    if (area_path.empty()) {
      entry.unusable_ = std::string(format->name) + " cannot name the base " + base.path +
                        (base.number != 0 ? " number " + std::to_string(base.number) : std::string());
    } else if (area_path.size() > kMaxAreaPath) {
      entry.unusable_ = "the path " + area_path + " is longer than the " +
                        std::to_string(kMaxAreaPath) + " characters an area identifier holds";
    } else {
      // The identifier is the format's letter directly followed by the area path: letter J and
      // "/msg/net" give "J/msg/net".
      entry.area_id = std::string(1, format->letter) + area_path;
    }
  } else {
    entry.unusable_ = "this build has no format of type letter " + std::string(1, base.letter);
  }
  if (!entry.unusable_.empty()) {
    warning(entry.defined_at, entry.tag + " has no base here: " + entry.unusable_);
  }
  entries_.push_back(std::move(entry));
}

// Call this once, after all files are read: it moves the three lists out of the builder. The
// duplicate check comes first because it still adds to errors_.
void CatalogueBuilder::finish(std::vector<CatalogueEntry>* entries,
                              std::vector<ConfigProblem>* errors,
                              std::vector<ConfigProblem>* warnings) {
  std::map<std::string, size_t> first_of;
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::string key = upper_text(entries_[i].tag);
    // Tags are compared without regard to letter case. emplace keeps the existing index, so a
    // third definition is also reported against the first. Duplicates are errors, but their
    // entries stay in the list.
    auto [it, fresh] = first_of.emplace(std::move(key), i);
    if (!fresh) {
      const CatalogueEntry& first = entries_[it->second];
      error(entries_[i].defined_at, "the tag " + entries_[i].tag + " is defined twice (first at " +
                                        first.defined_at.text() + ")");
    }
  }
  *entries = std::move(entries_);
  *errors = std::move(errors_);
  *warnings = std::move(warnings_);
}

}  // namespace morvalen
