// SPDX-License-Identifier: MIT
// What this process knows of the names in a directory, kept from one
// listing while the directory's modification time says it still holds.
//
// Looking a name up without regard to letter case needs every name of its
// directory whenever the name does not exist as spelled; listing the
// directory for each such lookup made a Squish writer among the 1,500
// files of a husky directory list it on every message (for a pack record
// that is not there), and the notifier list the recipient's directory
// again for every mail it delivered there. Here a directory is listed once
// and what was learned is kept:
//
//  * A directory's st_mtim changes whenever a name is added to it, removed
//    or renamed, and not when files in it are written: one stat of the
//    directory tells whether the names kept still hold. Its st_ctim
//    changes with it and is compared too: a program can set the
//    modification time back (utimensat, touch -d), never the change time.
//  * Granularity. The kernel stamps that time from a clock that moves in
//    ticks (1 to 10 ms; whole seconds, or two, on FAT and some network file
//    systems, whose times then end in zero nanoseconds). A change made in
//    the same tick as the time kept leaves the time as it was. So a listing
//    made less than a tick after the time it was made under is "unsettled":
//    it is trusted until that tick is surely over, and the next look after
//    that lists again, once; from then on no change can hide behind the
//    same time. (Clocks of a network file server that run behind or ahead
//    of ours shorten or lengthen that wait; its client's caching of the
//    directory's attributes delays what any program there sees.)
//  * Names this process creates, links, renames or removes through the
//    platform layer are added to or dropped from what is kept, and the new
//    time taken, so that a writer adding files to a directory keeps its
//    knowledge without a listing per file. A change another process makes
//    between the look before ours and the look after it is missed then
//    (until the directory changes again or the tick has passed): the
//    callers never depend on a name being free, they create exclusively
//    (O_EXCL, link) and pass over a name taken meanwhile.
//  * A file created by another process in another letter case: the
//    upper-case spelling, the first of all spellings in byte order, is
//    always looked up directly (platform.cpp); another mixed spelling made
//    within the tick after a listing is seen once the tick has passed.
//  * readdir is not atomic: a name added while the listing runs may be
//    missed, but it changes the time, which the next look sees.
//  * Threads. The library is used from several threads on distinct bases,
//    which may share a directory (husky keeps all areas in one): what is
//    known is kept under one mutex, and a listing is made outside it.
//    Directories are known by device and inode, so that every spelling of
//    one (letter case, "..", links) shares one entry.
#include "platform/directory_names.h"

#include "platform/platform.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

namespace morvalen::platform::directory_names {
namespace {

constexpr size_t kMostDirectories = 64;  // more are forgotten all at once
constexpr size_t kMostNames = 200000;    // a directory with more is listed each time

struct ByName {
  bool operator()(const Entry& a, const Entry& b) const { return a.name < b.name; }
};

struct Known {
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;  // st_ctim, which nobody can set back
  bool settled = false;
  // By name, in byte order; a set, as names this process adds or removes
  // (a work file, a numbered mail) may go anywhere among thousands.
  std::set<Entry, ByName> entries;
  std::unordered_multiset<std::string> lowered;     // every name in lower case
};

using Key = std::pair<uint64_t, uint64_t>;  // device, inode

std::mutex known_mutex;
std::atomic<uint64_t> listings_made{0};
std::map<Key, Known>& known_directories() {
  static std::map<Key, Known> known;
  return known;
}

Key key_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int64_t modified_ns_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t changed_ns_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// How long after a time stamp another change may still get the same one.
int64_t tick_after(int64_t modified_ns) {
  const bool whole_seconds = modified_ns % 1000000000 == 0;
  return whole_seconds ? int64_t{2000000000} : int64_t{20000000};
}

bool trusted(const Known& known, const struct stat& st, int64_t now) {
  const int64_t modified_ns = modified_ns_of(st);
  if (known.modified_ns != modified_ns || known.changed_ns != changed_ns_of(st)) return false;
  return known.settled || now < modified_ns + tick_after(modified_ns);
}

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}


// The listing, made after the caller's stat of the directory.
Known list(const std::string& directory, const struct stat& st) {
  Known fresh;
  fresh.modified_ns = modified_ns_of(st);
  fresh.changed_ns = changed_ns_of(st);
  const int64_t started = clock_now_ns();
  ++listings_made;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return fresh;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    fresh.lowered.insert(lower_case(name));
    fresh.entries.insert({std::move(name), entry->d_type});
  }
  closedir(dir);
  fresh.settled = started >= fresh.modified_ns + tick_after(fresh.modified_ns);
  return fresh;
}

// Runs `use` on what is known of the directory, listing it first when what
// is kept does not hold.
template <typename Use>
auto with_known(const std::string& directory, const struct stat& st, Use use) {
  const Key key = key_of(st);
  {
    std::lock_guard<std::mutex> lock(known_mutex);
    auto found = known_directories().find(key);
    if (found != known_directories().end() && trusted(found->second, st, clock_now_ns())) {
      return use(found->second);
    }
  }
  Known fresh = list(directory, st);
  std::lock_guard<std::mutex> lock(known_mutex);
  if (fresh.entries.size() > kMostNames) return use(fresh);
  std::map<Key, Known>& known = known_directories();
  if (known.size() >= kMostDirectories && known.count(key) == 0) known.clear();
  Known& kept = known[key];
  kept = std::move(fresh);
  return use(kept);
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The directory part of a path ("." for none) and its last name.
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string(1, '.');
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void for_each_entry(const std::string& directory, const struct stat& st,
                    const std::function<void(const Entry&)>& visit) {
  with_known(directory, st, [&](const Known& known) {
    for (const Entry& entry : known.entries) visit(entry);
    return 0;
  });
}

std::string first_match_ignoring_case(const std::string& directory, const struct stat& st,
                                      const std::string& name) {
  const std::string lowered = lower_case(name);
  return with_known(directory, st, [&](const Known& known) {
    // Mostly the name is there in no spelling at all: one hash lookup.
    if (known.lowered.count(lowered) == 0) return std::string();
    for (const Entry& entry : known.entries) {
      if (equal_ignoring_case(entry.name, name)) return entry.name;
    }
    return std::string();
  });
}

Change::Change(const std::string& path) : directory_(directory_of(path)), name_(name_of(path)) {
  known_before_ = !name_.empty() && stat(directory_.c_str(), &before_) == 0;
}

void Change::added(unsigned char type) { apply(nullptr, &name_, type); }
void Change::removed() { apply(&name_, nullptr, 0); }

void Change::moved_to(Change& target, unsigned char type) {
  // Within one directory both names change in one step: told apart, the
  // second would find the time the first had already taken.
  if (known_before_ && target.known_before_ && key_of(before_) == key_of(target.before_)) {
    apply(&name_, &target.name_, type);
  } else {
    removed();
    target.added(type);
  }
}

void Change::apply(const std::string* gone, const std::string* new_name, unsigned char type) {
  if (!known_before_) return;
  struct stat after {};
  const bool seen_after = stat(directory_.c_str(), &after) == 0;
  std::lock_guard<std::mutex> lock(known_mutex);
  std::map<Key, Known>& known = known_directories();
  auto found = known.find(key_of(before_));
  if (found == known.end()) return;
  Known& kept = found->second;
  // Somebody else changed the directory since it was last looked at (or
  // it is no longer the same one): what is kept no longer holds.
  if (kept.modified_ns != modified_ns_of(before_) || kept.changed_ns != changed_ns_of(before_) ||
      !seen_after || key_of(after) != key_of(before_)) {
    known.erase(found);
    return;
  }
  if (gone != nullptr) {
    auto at = kept.entries.find(Entry{*gone, 0});
    if (at != kept.entries.end()) {
      kept.entries.erase(at);
      auto one = kept.lowered.find(lower_case(*gone));
      if (one != kept.lowered.end()) kept.lowered.erase(one);
    }
  }
  if (new_name != nullptr && kept.entries.insert(Entry{*new_name, type}).second) {
    kept.lowered.insert(lower_case(*new_name));
  }
  if (modified_ns_of(after) != kept.modified_ns) kept.settled = false;
  kept.modified_ns = modified_ns_of(after);
  kept.changed_ns = changed_ns_of(after);
}

uint64_t listings() { return listings_made; }

void forget_all() {
  std::lock_guard<std::mutex> lock(known_mutex);
  known_directories().clear();
}

}  // namespace morvalen::platform::directory_names
