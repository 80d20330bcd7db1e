// SPDX-License-Identifier: MIT
// Where a JAM base's files are. The path part of an area identifier names
// the base without extension (at most 128 characters, kept as given); each
// file is that path followed by its extension.
#ifndef MORVALEN_MSGBASE_JAM_JAM_FILES_H_
#define MORVALEN_MSGBASE_JAM_JAM_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvalen {
class BaseSurvey;
class Findings;
}  // namespace morvalen

namespace morvalen::jam {

inline constexpr size_t kMaxBasePath = 128;

// The base path the files are named from.
std::string base_path_of(const std::string& area_path);

// True when the header file, which every JAM base has, exists.
bool base_present(const std::string& area_path);

// The directories the files live in, for creating a new base.
std::vector<std::string> base_directories(const std::string& area_path);

// The four files of the base.
std::vector<std::string> base_file_names(const std::string& area_path);

// The path part naming a base called "base" in `directory`.
std::string area_path_in(const std::string& directory);

// The path part naming the base whose files are `base` + ".jhr" and so on
// (as a tosser's configuration gives it): `base` itself; empty when it is
// longer than kMaxBasePath. `number` is not used.
std::string area_path_for_base(const std::string& base, int32_t number);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

// A change of index record `slot` (0xFFFFFFFF twice: emptied) that makes
// the index lead to a message it had lost, or stop showing one message
// under two numbers.
struct IndexRepair {
  uint32_t slot;
  uint32_t to_crc;
  uint32_t hdr_offset;
};

// The check of survey_base, and the repairs of the index that pack makes
// before it packs (in ascending order of slot; slots past the end of the
// index extend it).
void check_base(const std::string& area_path, Findings& findings, std::vector<IndexRepair>* repairs);

}  // namespace morvalen::jam

#endif  // MORVALEN_MSGBASE_JAM_JAM_FILES_H_
