// SPDX-License-Identifier: MIT
#include "msgbase/areas/format_catalog.h"

#include "msgbase/core/error_text.h"

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_errors.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_errors.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_pack.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_engine.h"
#include "msgbase/jam/jam_errors.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_engine.h"
#include "msgbase/msgdir/msgdir_errors.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_pack.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_errors.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"
#include "msgbase/squish/squish_purge.h"

namespace morvalen {
namespace {

// Holds the table of message-base formats and the lookups over it. message_formats fills one entry
// per format with that format's own functions, and two small templates supply those that make its
// base object and its engine. The lookups by letter or area identifier scan the table and hand out
// pointers into it, through which callers reach the format. The error functions ask the entry
// first and fall back on the shared texts.
constexpr char kJamPackNumbers[] =
    "kept (msg_num and base_msg_num unchanged; a dropped message leaves its index record, emptied)";

constexpr char kEzycomPackNumbers[] =
    "closed up, always (a number is its header record; reply links, last-read words, quick-find "
    "records and the area's count move along)";
constexpr char kHudsonPackNumbers[] =
    "kept (msg_num unchanged; --renumber numbers all boards from 1 and moves reply links and "
    "last-read records along)";
constexpr char kSquishPackNumbers[] =
    "unique numbers kept (last-read records and reply links hold them); the message "
    "numbers are positions and close up by themselves";

constexpr char kMsgDirPackNumbers[] =
    "unchanged (a deleted message's file is erased at once: there is nothing to drop; "
    "--renumber closes them up)";

// Each instantiation is a plain function returning the base-class pointer, so its address fits the
// make_base member. std::make_unique<Base> would not fit, as it returns a unique_ptr to the
// derived type.
template <typename Base>
std::unique_ptr<MessageBase> make() {
  return std::make_unique<Base>();
}

// The same adapter for the own_engine member.
template <typename OwnEngine>
std::unique_ptr<Engine> make_engine_of() {
  return std::make_unique<OwnEngine>();
}

}  // namespace

const std::vector<MessageFormat>& message_formats() {
  // Built on the first call and not changed afterwards, so pointers to its entries stay good for
  // callers to keep while the program runs. The values are positional and must follow the member
  // order of MessageFormat. Entries that stop after the engine leave path_error null and
  // base_is_directory false; the *.MSG entry spells out a null path_error only to reach the flag
  // behind it.
  static const std::vector<MessageFormat> formats = {
      {'E', "ezycom", "Ezycom", make<EzycomBase>, ezycom::base_present, ezycom::base_directories,
       ezycom::base_file_names, ezycom::area_path_in, ezycom::error_text, ezycom::survey_base,
       ezycom::pack_base, kEzycomPackNumbers, ezycom::area_path_for_base, nullptr,
       make_engine_of<EzycomEngine>},
      {'F', "msgdir", "*.MSG directory", make<MsgDirBase>, msgdir::base_present,
       msgdir::base_directories, msgdir::base_file_names, msgdir::area_path_in,
       msgdir::error_text, msgdir::survey_base, msgdir::pack_base, kMsgDirPackNumbers,
       msgdir::area_path_for_base, nullptr, make_engine_of<MsgDirEngine>, nullptr, true},
      {'H', "hudson", "Hudson", make<HudsonBase>, hudson::base_present, hudson::base_directories,
       hudson::base_file_names, hudson::area_path_in, hudson::error_text, hudson::survey_base,
       hudson::pack_base, kHudsonPackNumbers, hudson::area_path_for_base, nullptr,
       make_engine_of<HudsonEngine>, hudson::path_error},
      {'J', "jam", "JAM", make<JamBase>, jam::base_present, jam::base_directories,
       jam::base_file_names, jam::area_path_in, jam::error_text, jam::survey_base,
       jam::pack_base, kJamPackNumbers, jam::area_path_for_base, nullptr,
       make_engine_of<JamEngine>},
      {'S', "squish", "Squish", make<SquishBase>, squish::base_present, squish::base_directories,
       squish::base_file_names, squish::area_path_in, squish::error_text, squish::survey_base,
       squish::pack_base, kSquishPackNumbers, squish::area_path_for_base,
       squish::purge_limits, make_engine_of<SquishEngine>},
  };
  return formats;
}

uint16_t path_error(const MessageFormat& format, const std::string& area_path) {
  // The member is null for formats without such a check, and 0 then means that the path itself is
  // not at fault.
  return format.path_error != nullptr ? format.path_error(area_path) : 0;
}

// own_engine is called without a null test. It defaults to null in MessageFormat, so a new entry
// has to set it as the present ones do.
std::unique_ptr<Engine> make_engine(const MessageFormat& format) { return format.own_engine(); }

const MessageFormat* format_for_letter(char letter) {
  // Plain ASCII arithmetic, independent of the locale: 'j' is 106 - 97 + 65 = 74, which is 'J'.
  // Other characters pass unchanged and match no entry.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const MessageFormat& format : message_formats()) {
    if (format.letter == letter) return &format;
  }
  return nullptr;
}

const MessageFormat* format_of_area(std::string_view area_id) {
  // The empty test must come first, because indexing an empty string_view is undefined.
  return area_id.empty() ? nullptr : format_for_letter(area_id[0]);
}

std::string error_meaning(const MessageFormat* format, uint16_t error) {
  if (format != nullptr) {
    // The format's own text goes before the shared one because formats reuse numbers: 100 means
    // one thing in JAM and another in Squish.
    if (const char* own = format->error_text(error)) return own;
  }
  const char* shared = shared_error_text(error);
  return shared != nullptr ? shared : kUnknownErrorText;
}

std::string describe_error(const MessageFormat* format, uint16_t error) {
  std::string meaning = error_meaning(format, error);
  // error_meaning does not tell which source its text came from, so the format is asked again.
  // Hudson's own 5000 gives "error 5000 (Hudson: ...)", while the shared 2 on a *.MSG base gives
  // "error 2 (file not found)".
  if (format != nullptr && format->error_text(error) != nullptr) {
    meaning = std::string(format->name) + ": " + meaning;
  }
  return "error " + std::to_string(error) + " (" + meaning + ")";
}

std::string area_path_of(std::string_view area_id) {
  // substr(1) would throw on an empty identifier, hence the test. A lone letter gives an empty
  // path, and anything beyond kMaxAreaPath characters is cut off without notice.
  return area_id.empty() ? std::string() : std::string(area_id.substr(1, kMaxAreaPath));
}

}  // namespace morvalen
