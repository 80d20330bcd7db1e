// SPDX-License-Identifier: MIT
// Inside the platform layer only: what this process knows of the names in
// the directories it looks into, so that a name that does not exist costs
// a few lookups instead of a listing of its directory. See
// directory_names.cpp for when what is known is trusted.
#ifndef MORVALEN_PLATFORM_DIRECTORY_NAMES_H_
#define MORVALEN_PLATFORM_DIRECTORY_NAMES_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvalen::platform::directory_names {

struct Entry {
  std::string name;
  unsigned char type = 0;  // the DT_ value readdir gave (DT_UNKNOWN when it does not tell)
};

// The entries of `directory` ("" for the current one, as the caller spells
// it), whose stat() the caller has just taken as `st`, without "." and
// "..", in byte order of their names, each given to `visit` in turn (while
// what is known is locked: `visit` must not call back into this module).
// None when it cannot be read.
void for_each_entry(const std::string& directory, const struct stat& st,
                    const std::function<void(const Entry&)>& visit);

// The first name of `directory` (stat `st`) in byte order that equals
// `name` ignoring ASCII letter case; empty when there is none.
std::string first_match_ignoring_case(const std::string& directory, const struct stat& st,
                                      const std::string& name);

// A change this process makes to the names of one directory: made before
// the change (it looks at the directory first), told after it succeeded,
// so that what is known of the directory follows without a new listing.
class Change {
 public:
  // `path` as the change spells it: the directory part, then the name.
  explicit Change(const std::string& path);
  void added(unsigned char type);
  void removed();
  // This name was renamed to `target`'s (made before the rename too).
  void moved_to(Change& target, unsigned char type);

 private:
  void apply(const std::string* gone, const std::string* new_name, unsigned char type);

  std::string directory_;
  std::string name_;
  bool known_before_ = false;
  struct stat before_ {};
};

// The directory listings this process has made so far.
uint64_t listings();

// Forgets everything known.
void forget_all();

}  // namespace morvalen::platform::directory_names

#endif  // MORVALEN_PLATFORM_DIRECTORY_NAMES_H_
