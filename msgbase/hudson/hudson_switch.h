// SPDX-License-Identifier: MIT
// Switching a Hudson base to a new set of files at once. The base is
// several files that point into each other (headers into the text blocks,
// the parallel files record by record, the export lists and last-read
// records by record and message number), and no single rename switches
// them together. So the new files are written beside the old ones, made
// durable, and then named in a small switch record ("msgpack.rdy", itself
// made whole under another name and renamed into place). From the moment
// that record exists the new files are the base: whoever reads the base
// through this library reads a new file while it still lies beside its old
// name, and the next holder of the base lock (a writer, a packer) finishes
// the renames. The info record is the exception: "msginfo.bbs" carries the
// writers' lock bytes, and replacing it would let a writer waiting on the
// old file take a lock nobody else sees, so its new contents are written
// into it in place, last; the old and the new info record both agree with
// either set of files.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_SWITCH_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_SWITCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/file_access.h"

namespace morvalen::hudson {

inline constexpr char kSwitchFileName[] = "msgpack.rdy";
inline constexpr char kSwitchDraftFileName[] = "msgpack.tmp";
inline constexpr char kStagedSuffix[] = ".new";

struct FileSwitch {
  std::string staged;    // the new file, beside its target
  std::string target;    // the file it becomes
  bool in_place = false; // written into the target instead (the info record)
};

// A file only this system creates in the base directory (the switch
// record, the mark of a change of the counts), as this system spells it:
// the directory as it is spelled on disk, then the name. Such a file is
// looked for with exists_as_spelled, one stat, not searched for in every
// letter case (which lists the directory each time it is not there, the
// usual case).
std::string own_file_path(const std::string& base_dir, const char* name);

// True when a switch record is there: one stat beside the resolving of the
// directory.
bool switch_recorded(const std::string& base_dir);

// The switch a packer committed and nobody finished yet; empty when none,
// or when the record is not whole (which cannot happen after a rename) or
// names anything but the base's own files beside their new ones: it is
// then read as none rather than guessed at, and not finished.
std::vector<FileSwitch> pending_switch(const std::string& base_dir);

// Where `target` is to be read now: its new file while a committed switch
// has yet to rename it, else `target` itself. Never writes.
std::string current_path(const std::string& base_dir, const std::string& target);

// Names the staged files in the switch record, durably. 0 or a DOS error.
uint16_t commit_switch(const std::string& base_dir, const std::vector<FileSwitch>& files);

// Finishes a committed switch, if there is one: the renames, the info
// record written through `locked_info` (the caller holds the base lock on
// it), then the switch record removed. Every step can be repeated, so a
// finisher killed part way leaves work the next one completes. Sets
// `*switched` when there was a switch to finish. 0 or a DOS error.
uint16_t finish_switch(const std::string& base_dir, BlockFile& locked_info, bool* switched);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_SWITCH_H_
