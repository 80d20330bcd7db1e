// SPDX-License-Identifier: MIT
// The message-base formats this library holds, one entry each. Everything
// outside a format that has to choose among formats (the area opener,
// mbtool, the tests) looks the format up here by its type letter and asks
// the entry; adding a format means adding its entry.
#ifndef MORVALEN_MSGBASE_AREAS_FORMAT_CATALOG_H_
#define MORVALEN_MSGBASE_AREAS_FORMAT_CATALOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/base_pack.h"
#include "msgbase/core/engine.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

struct MessageFormat {
  char letter;       // the AreaId type letter, upper case
  const char* key;   // the format's folder under msgbase/: "jam", "msgdir", ...
  const char* name;  // for people: "JAM", "*.MSG directory", ...
  // A new, unopened object of the format.
  std::unique_ptr<MessageBase> (*make_base)();
  // Each takes the path part of an AreaId (what follows the letter).
  // True when the base's main file (for *.MSG, its directory) exists.
  bool (*base_present)(const std::string& area_path);
  // The directories the base's files live in, for creating a new base.
  std::vector<std::string> (*base_directories)(const std::string& area_path);
  // The files of the base that every base of the format has.
  std::vector<std::string> (*base_file_names)(const std::string& area_path);
  // The path part for a base (board or area 1 where the format has them)
  // kept in `directory`.
  std::string (*area_path_in)(const std::string& directory);
  // The text of an error number the format gives its own meaning, or null
  // for the numbers every format shares (msgbase/error_text.h). One number
  // may mean different things in different formats.
  const char* (*error_text)(uint16_t error);
  // The read-only view of the base's files for info and check.
  std::unique_ptr<BaseSurvey> (*survey_base)(const std::string& area_path);
  // Rewrites the base without its deleted messages and dead space
  // (msgbase/base_pack.h); null where the format has no packer yet.
  bool (*pack_base)(const std::string& area_path, const PackOptions& options,
                    PackReport* report);
  // For people: what packing does to the format's message numbers.
  const char* pack_numbers;
  // The path part naming the base a tosser's configuration puts at `where`:
  // the path of its files without extension (JAM, Squish), its directory
  // (*.MSG), or the directory of the shared files with the board or area
  // `number` (Hudson, Ezycom; the others ignore it). Empty when the format
  // cannot name that base (a number out of range, a path too long).
  std::string (*area_path_for_base)(const std::string& where, int32_t number);
  // The purge limits the base keeps (the defaults of a purge); null where
  // the format keeps none. False when they cannot be read.
  bool (*purge_limits)(const std::string& area_path, PurgeLimits* limits);
  // A new, unopened engine of the format (msgbase/core/engine.h), the
  // seam everything above the formats works through.
  std::unique_ptr<Engine> (*own_engine)() = nullptr;
  // The format's error for a path part that can name no base of the format
  // at all (Hudson: no board number), or 0; null where every path part can
  // name one. base_present is false for such a path, and this says why.
  uint16_t (*path_error)(const std::string& area_path) = nullptr;
  // Whether a base of the format is a directory of its own (*.MSG) rather
  // than files named after it: a failure of the base as a whole is then
  // told against the directory.
  bool base_is_directory = false;
};

// Why no base of the format is at `area_path`: the format's own error for a
// path that can name none, else 0 (the base is simply missing).
uint16_t path_error(const MessageFormat& format, const std::string& area_path);

// A new, unopened engine of the format.
std::unique_ptr<Engine> make_engine(const MessageFormat& format);

// Every format, in the order of their letters.
const std::vector<MessageFormat>& message_formats();

// The format of a type letter in either case, or null.
const MessageFormat* format_for_letter(char letter);

// The format an AreaId's first character names, or null (also for an
// empty identifier).
const MessageFormat* format_of_area(std::string_view area_id);

// The meaning of an error number one of the format's operations returned:
// the format's own text, else the shared one, else kUnknownErrorText. A
// null format gives the shared texts only.
std::string error_meaning(const MessageFormat* format, uint16_t error);

// "error N (meaning)", the way tools and logs show a failure; with the
// format's name in front of the meaning when the number is the format's own.
std::string describe_error(const MessageFormat* format, uint16_t error);

// At most this many characters of path follow the type letter.
inline constexpr size_t kMaxAreaPath = 128;

// The path part of an AreaId: what follows the letter, at most
// kMaxAreaPath characters.
std::string area_path_of(std::string_view area_id);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_AREAS_FORMAT_CATALOG_H_
