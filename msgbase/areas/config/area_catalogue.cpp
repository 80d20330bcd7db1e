// SPDX-License-Identifier: MIT
#include "msgbase/areas/config/area_catalogue.h"

#include <utility>

#include "msgbase/areas/config/config_reading.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// Turns a choice of configuration file and kind into a list of message areas, or into a list of
// errors and no areas. Loading settles the path first and then the kind, by file name or by
// counting telling keywords, and calls the one reader for that kind. The reader works through a
// CatalogueBuilder, whose finish() fills the entries, errors and warnings together. Lookups by tag
// or mask then walk the entries in order, and a new load replaces all of this state.
struct KindName {
  ConfigKind kind;
  const char* name;
};
// Searched in both directions, by config_kind_name() and parse_config_kind(), so a printed name
// can be parsed again. A kind without a row here prints as "?" and cannot be parsed.
constexpr KindName kKindNames[] = {
    {ConfigKind::kDetect, "detect"},       {ConfigKind::kFidoconfig, "fidoconfig"},
    {ConfigKind::kCrashmail, "crashmail"}, {ConfigKind::kAreasBbs, "areasbbs"},
    {ConfigKind::kSquish, "squish"},
};

void add_problem(std::vector<ConfigProblem>* problems, ConfigPlace place, std::string message) {
  ConfigProblem problem;
  problem.place = std::move(place);
  problem.message = std::move(message);
  problems->push_back(std::move(problem));
}

// A directory, pipe or device at `path` counts as not there, so detection goes on to the next
// default.
bool file_there(const std::string& path) {
  platform::PathInfo info;
  return platform::path_info(path, &info) == 0 && info.is_plain_file;
}

// The file to read when none is given, and its kind; empty when there is
// none (`error` says what was tried).
std::string default_location(ConfigKind* kind, std::string* error) {
  const std::string fidoconfig = platform::environment_value("FIDOCONFIG");
  const std::string crashmail = platform::environment_value("CMCONFIGFILE");
  // A kind named by the caller is answered without checking that the file exists. An empty result
  // means failure, with the reason in `error`.
  switch (*kind) {
    case ConfigKind::kFidoconfig:
      return fidoconfig.empty() ? kDefaultFidoconfig : fidoconfig;
    case ConfigKind::kCrashmail:
      return crashmail.empty() ? kDefaultCrashmailPrefs : crashmail;
    case ConfigKind::kSquish:
      return "squish.cfg";
    case ConfigKind::kAreasBbs:
      *error = "an areas.bbs has no default location: name the file";
      return {};
    case ConfigKind::kDetect:
      break;
  }
  // A set variable wins without a look at the disk, and the fidoconfig one is asked first: with
  // both variables set, CMCONFIGFILE is not used. Writing `*kind` here spares load() the detection
  // by keywords.
  if (!fidoconfig.empty() || file_there(kDefaultFidoconfig)) {
    *kind = ConfigKind::kFidoconfig;
    return fidoconfig.empty() ? kDefaultFidoconfig : fidoconfig;
  }
  if (!crashmail.empty() || file_there(kDefaultCrashmailPrefs)) {
    *kind = ConfigKind::kCrashmail;
    return crashmail.empty() ? kDefaultCrashmailPrefs : crashmail;
  }
  *error = std::string("no tosser configuration found: FIDOCONFIG and CMCONFIGFILE are not set, "
                       "and neither ") +
           kDefaultFidoconfig + " nor " + kDefaultCrashmailPrefs + " exists; name the file";
  return {};
}

}  // namespace

const char* config_kind_name(ConfigKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

bool parse_config_kind(std::string_view name, ConfigKind* kind) {
  for (const KindName& entry : kKindNames) {
    if (same_text(name, entry.name)) {
      *kind = entry.kind;
      return true;
    }
  }
  // `*kind` keeps its old value here.
  return false;
}

const char* area_kind_name(CatalogueAreaKind kind) {
  switch (kind) {
    case CatalogueAreaKind::kEcho: return "echo";
    case CatalogueAreaKind::kNet: return "net";
    case CatalogueAreaKind::kLocal: return "local";
    case CatalogueAreaKind::kBad: return "bad";
    case CatalogueAreaKind::kDupe: return "dupe";
  }
  return "?";
}

std::string ConfigPlace::text() const {
  return line > 0 ? file + ":" + std::to_string(line) : file;
}

std::string ConfigProblem::text() const { return place.text() + ": " + message; }

std::string CatalogueEntry::no_base_reason() const {
  if (has_base()) return {};
  if (passthrough) return "passthrough area (no message base)";
  return unusable_;
}

bool AreaCatalogue::load(const CatalogueOptions& options) {
  // Cleared before anything can fail, so an early return leaves no areas or problems of a previous
  // load.
  entries_.clear();
  errors_.clear();
  warnings_.clear();
  kind_ = options.kind;
  config_path_ = options.path;
  if (config_path_.empty()) {
    std::string error;
    config_path_ = default_location(&kind_, &error);
    if (config_path_.empty()) {
      add_problem(&errors_, {"(configuration)", 0}, std::move(error));
      return false;
    }
  }
  // Made absolute so that config_path() and the places in problems name the file in full. The
  // index is valid because an empty path has returned above.
  if (config_path_[0] != '/') config_path_ = in_directory(platform::current_directory(), config_path_);
  const ConfigPlace whole{config_path_, 0};
  // Still kDetect only when the caller gave a path, since default_location() settles the kind
  // whenever it returns one. These lines serve detection alone: the reader below is handed the
  // path.
  if (kind_ == ConfigKind::kDetect) {
    std::vector<std::string> lines;
    std::string error;
    if (!read_config_lines(config_path_, &lines, &error)) {
      add_problem(&errors_, whole, std::move(error));
      return false;
    }
    kind_ = detect_config_kind(config_path_, lines);
    if (kind_ == ConfigKind::kDetect) {
      add_problem(&errors_, whole,
                  "cannot tell which tosser's configuration this is: name its kind "
                  "(fidoconfig, crashmail, areasbbs or squish)");
      return false;
    }
  }
  CatalogueBuilder builder(options);
  const std::string directory = platform::current_directory();
  switch (kind_) {
    case ConfigKind::kFidoconfig: read_fidoconfig(config_path_, directory, whole, builder); break;
    case ConfigKind::kCrashmail: read_crashmail_prefs(config_path_, directory, whole, builder); break;
    case ConfigKind::kAreasBbs: read_areas_bbs(config_path_, directory, whole, builder); break;
    case ConfigKind::kSquish: read_squish_cfg(config_path_, directory, whole, builder); break;
    case ConfigKind::kDetect: break;
  }
  builder.finish(&entries_, &errors_, &warnings_);
  // One error drops every area, so a caller cannot work with part of a list. The warnings stay.
  if (!errors_.empty()) entries_.clear();
  return errors_.empty();
}

// The pointer leads into `entries_`, so the next load() makes it invalid; the same goes for those
// match() returns.
const CatalogueEntry* AreaCatalogue::find(std::string_view tag) const {
  for (const CatalogueEntry& entry : entries_) {
    if (same_text(entry.tag, tag)) return &entry;
  }
  return nullptr;
}

std::vector<const CatalogueEntry*> AreaCatalogue::match(std::string_view mask) const {
  std::vector<const CatalogueEntry*> found;
  for (const CatalogueEntry& entry : entries_) {
    if (tag_matches(mask, entry.tag)) found.push_back(&entry);
  }
  return found;
}

bool tag_matches(std::string_view mask, std::string_view tag) {
  // Greedy with one point to go back to, the last "*": linear in practice
  // and never exponential, whatever the mask.
  size_t m = 0, t = 0;
  size_t star = std::string_view::npos, star_t = 0;
  while (t < tag.size()) {
    // The star is tested before the literal, or a "*" inside the tag would use up the mask's star
    // as a plain character.
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_t = t;
    } else if (m < mask.size() && (mask[m] == '?' || lower_char(mask[m]) == lower_char(tag[t]))) {
      ++m;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one character more and tries the rest of the mask again. "R*X" on
      // "RU.LINUX" steps over "U.LINU" this way until the final X fits.
      m = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Mask characters left over mean the tag ended too soon: "RU.*" on "RU" stops at 2 of 4.
  return m == mask.size();
}

bool is_tag_mask(std::string_view word) { return word.find_first_of("*?") != std::string_view::npos; }

ConfigKind detect_config_kind(const std::string& path, const std::vector<std::string>& lines) {
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (same_text(name, "areas.bbs")) return ConfigKind::kAreasBbs;
  if (same_text(name, "squish.cfg")) return ConfigKind::kSquish;
  if (name.size() > 6 && same_text(name.substr(name.size() - 6), ".prefs")) return ConfigKind::kCrashmail;

  // The keywords only one of the kinds has.
  int fidoconfig = 0, squish = 0, crashmail = 0, areas_bbs = 0;
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    std::string ignored;
    // A line that cannot be split gives no vote and no error.
    if (!split_config_words(line, true, false, &words, &ignored) || words.empty()) continue;
    const std::string& first = words[0];
    if (first[0] == ';' || first[0] == '#') continue;
    for (const char* keyword : {"EchoAreaDefaults", "NetmailArea", "include", "set", "if", "ifdef",
                                "ifndef", "AreaGroup", "CommentChar"}) {
      if (same_text(first, keyword)) ++fidoconfig;
    }
    for (const char* keyword : {"AREA", "NETMAIL", "LOCALAREA", "KEEPNUM", "KEEPDAYS", "AKA"}) {
      if (same_text(first, keyword) && words.size() >= 2) ++crashmail;
    }
    if (same_text(first, "AreasBBS")) ++squish;
    // Both fidoconfig and squish have these keywords, so the flags after them decide. Each telling
    // flag is a vote, and one line can give several.
    for (const char* keyword : {"EchoArea", "NetArea", "BadArea", "DupeArea", "LocalArea"}) {
      if (!same_text(first, keyword)) continue;
      for (const std::string& word : words) {
        if (same_text(word, "-b") || same_text(word, "-pass") || same_text(word, "passthrough")) {
          ++fidoconfig;
        }
        if (word == "-$" || same_text(word, "-f") || word == "-0" || starts_with_text(word, "-$m") ||
            starts_with_text(word, "-$d")) {
          ++squish;
        }
      }
    }
    // "<origin> ! <sysop>", or "<path> <TAG> ..." with a path of areas.bbs.
    if (line.find(" ! ") != std::string::npos ||
        (words.size() >= 2 && (first.find('/') != std::string::npos || first[0] == '$' ||
                               first[0] == '!' || first[0] == '#'))) {
      ++areas_bbs;
    }
  }
  // A crashmail win needs zero votes for the other two, because a word such as AKA is found in a
  // fidoconfig as well.
  if (crashmail > 0 && fidoconfig == 0 && squish == 0) return ConfigKind::kCrashmail;
  if (fidoconfig > squish) return ConfigKind::kFidoconfig;
  if (squish > fidoconfig) return ConfigKind::kSquish;
  // A path at the start of a line is weak evidence, so it counts only when no other kind has a
  // vote. A tie between fidoconfig and squish above zero ends as kDetect.
  if (fidoconfig == 0 && crashmail == 0 && areas_bbs > 0) return ConfigKind::kAreasBbs;
  return ConfigKind::kDetect;
}

}  // namespace morvalen
