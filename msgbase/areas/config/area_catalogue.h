// SPDX-License-Identifier: MIT
// The area catalogue: the message areas a tosser's own configuration
// declares, each with its tag, kind and the area identifier of its base, so
// that a sysop names areas by tag ("RU.LINUX", "RU.*") instead of writing
// every base path a second time.
//
// Usage:
//
//   CatalogueOptions options;
//   options.path = config_file;            // empty: the default location
//   options.kind = ConfigKind::kDetect;    // or from parse_config_kind()
//   AreaCatalogue catalogue;
//   bool loaded = catalogue.load(options);
//   for (const ConfigProblem& warning : catalogue.warnings()) show(warning.text());
//   if (!loaded) {
//     for (const ConfigProblem& error : catalogue.errors()) show(error.text());
//     return failure;
//   }
//   if (const CatalogueEntry* area = catalogue.find("ru.linux")) {
//     if (area->has_base()) open_area(area->area_id, handle);
//     else show(area->tag + ": " + area->no_base_reason());
//   }
//   for (const CatalogueEntry* area : catalogue.match("RU.*")) ...
//
// Which configuration (CatalogueOptions::path empty):
//   fidoconfig  $FIDOCONFIG, else /etc/fido/config
//   crashmail   $CMCONFIGFILE, else /etc/ftn/crashmail.prefs
//   squish      squish.cfg in the current directory
//   areasbbs    none: the file must be given
//   detect      the fidoconfig one, else the crashmail one, whichever is
//               there first.
// A given file of kind kDetect is told by its name (areas.bbs, squish.cfg,
// *.prefs), else by the keywords it holds; where neither tells, loading
// fails asking for the kind.
//
// What is read, per kind:
//   fidoconfig  EchoArea, LocalArea, NetmailArea (NetArea), BadArea,
//               DupeArea with -b Squish|Jam|Msg|Passthrough, -pass,
//               "passthrough", -p DAYS, -$m COUNT, -d "description";
//               EchoAreaDefaults (OFF or an empty one clears it),
//               AreaGroup and AreaGroupDefaults; include, set, [VAR] (a set
//               variable, else an environment variable; [OS] is UNIX and
//               [module] is CatalogueOptions::module), if / if not / elseif
//               / elif / else / endif with ==, !=, =~, !~ (letter case
//               ignored), ifdef, ifndef; "#" comments (or CommentChar's).
//               Without -b an area is Squish, as hpt stores it, except that
//               after an EchoAreaDefaults line without -b it is *.MSG
//               (NetmailArea: Squish always).
//   crashmail   AREA, NETMAIL, LOCALAREA TAG AKA [JAM|MSG PATH]; AREA
//               without a format is passthrough; AREA "BAD" is the bad
//               area; the DEFAULT and DEFAULT_x templates are not areas, and
//               UNCONFIRMED ones are left out; DESCRIPTION, KEEPNUM and
//               KEEPDAYS of the area above.
//   areasbbs    PATH TAG [JAM] NODES...: "$" Squish, "!" or the word JAM
//               after the tag JAM, "#" passthrough, a number 1-200 a
//               Hudson board (in CatalogueOptions::hudson_directory), other
//               paths *.MSG; the first line "origin ! sysop" is skipped;
//               text after ";" on an area line is its description; PASSTHRU
//               or P for a path is passthrough.
//   squish      NetArea, EchoArea, BadArea, DupeArea, LocalArea TAG PATH
//               with -$ (Squish), -f (*.MSG, the default), -0
//               (passthrough), -$mCOUNT, -$dDAYS, -$nDESCRIPTION; Include
//               and AreasBBS files.
// Every other keyword, flag and option belongs to the tosser and is passed
// over. Keywords and tags are compared without regard to letter case.
//
// Paths. A relative path (of an area or an included file) is taken in the
// directory of the file that names it, wherever the program runs. "\"
// separates directories like "/". A DOS path with a drive letter
// ("C:\FIDO\ECHO\RULINUX") or a "\\server" name means nothing on Linux: it
// is mapped by CatalogueOptions::path_map ("C:\FIDO" -> "/srv/fido"), and
// without a mapping the area has no base (a warning; an included file is an
// error). Letter case is kept as written: the library finds files in any
// letter case, so a path copied from DOS in capitals finds its lower-case
// files.
//
// Errors and warnings. Loading fails (load() false, every error in
// errors(), an empty catalogue) on anything that would make the area list
// wrong: a configuration that cannot be read, a line whose area cannot be
// made out (no tag, no path where one is needed, an unknown base type, a
// purge limit that is no number, an unclosed quote), a tag defined twice
// (naming both lines), a second BadArea or DupeArea, an if without its
// endif and the like, an include loop, a file included twice, nesting
// deeper than kMaxIncludeDepth files or kMaxConditionDepth conditions, a
// command in `backquotes` where its output would be needed (such commands
// are never run). Warnings leave the catalogue usable: an undefined
// [VAR] (it expands to nothing, as in hpt), an area line of areas.bbs that
// cannot be read, and an area whose base this library cannot name (an
// unmapped DOS path, a Goldbase board, a Hudson board without
// hudson_directory, a path longer than an identifier holds): such an area is
// listed, and no_base_reason() says why it has no identifier.
//
// Thread safety: a loaded catalogue is not changed by its const members,
// which any number of threads may call at once; load() needs the object to
// itself. A program that rereads its configuration loads a new catalogue
// and swaps it in when load() succeeded.
#ifndef MORVALEN_MSGBASE_AREAS_CONFIG_AREA_CATALOGUE_H_
#define MORVALEN_MSGBASE_AREAS_CONFIG_AREA_CATALOGUE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/base_pack.h"

namespace morvalen {

enum class ConfigKind { kDetect, kFidoconfig, kCrashmail, kAreasBbs, kSquish };

// "fidoconfig", "crashmail", "areasbbs", "squish" ("detect" for kDetect).
const char* config_kind_name(ConfigKind kind);
// The kind of one of those names (letter case ignored); false for others.
bool parse_config_kind(std::string_view name, ConfigKind* kind);

// What the tosser uses an area for. The bad and dupe areas hold echomail
// (AreaKind of msgbase/core/engine.h is how a base stores its messages).
enum class CatalogueAreaKind { kEcho, kNet, kLocal, kBad, kDupe };

// "echo", "net", "local", "bad", "dupe".
const char* area_kind_name(CatalogueAreaKind kind);

inline constexpr const char* kDefaultFidoconfig = "/etc/fido/config";
inline constexpr const char* kDefaultCrashmailPrefs = "/etc/ftn/crashmail.prefs";
inline constexpr size_t kMaxIncludeDepth = 16;
inline constexpr size_t kMaxConditionDepth = 64;
// A larger configuration file is refused (and so is anything but a plain
// file: a pipe or a device could block the reader forever).
inline constexpr size_t kMaxConfigFileBytes = 16u << 20;

// Where something was written: file and line (line 0: the file as a whole).
struct ConfigPlace {
  std::string file;
  int line = 0;
  // "file:line", or "file" for line 0.
  std::string text() const;
};

struct ConfigProblem {
  ConfigPlace place;
  std::string message;
  // "file:line: message".
  std::string text() const;
};

// A path prefix of the configuration and what it is on this system:
// {"C:\FIDO", "/srv/fido"} maps "C:\FIDO\ECHO\X" to "/srv/fido/ECHO/X".
// Prefixes match whole path components, without regard to letter case or
// to "\" against "/"; the longest matching prefix wins.
struct PathMapping {
  std::string from;
  std::string to;
};

struct CatalogueOptions {
  std::string path;  // the configuration file; empty: the kind's default
  ConfigKind kind = ConfigKind::kDetect;
  // fidoconfig: the program whose view is read ([module] in if lines).
  std::string module = "hpt";
  // fidoconfig: variables set before the first line, as by `set`.
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<PathMapping> path_map;
  // areasbbs: the directory of the Hudson base that numeric paths (board
  // numbers) refer to; empty: such areas have no base.
  std::string hudson_directory;
};

struct CatalogueEntry {
  std::string tag;  // as written
  CatalogueAreaKind kind = CatalogueAreaKind::kEcho;
  // The format of the base; null for a passthrough area and for a format
  // this library does not have (format_name tells which).
  const MessageFormat* format = nullptr;
  std::string format_name;  // format->name, "passthrough", "Goldbase", ...
  bool passthrough = false;
  // Type letter and path part: what open_area() and the tools take. Empty
  // when the area has no base here.
  std::string area_id;
  // Where the configuration puts the base, after variables, mapping and
  // relative paths (for people); empty for passthrough areas.
  std::string base_path;
  std::string description;
  // The configuration's own limits (0: none given); skip_first stays 0.
  PurgeLimits purge;
  ConfigPlace defined_at;

  bool has_base() const { return !area_id.empty(); }
  // Why an area has no identifier: "passthrough area (no message base)",
  // or what kept its base from being named. Empty when it has one.
  std::string no_base_reason() const;

 private:
  friend class CatalogueBuilder;
  std::string unusable_;
};

class AreaCatalogue {
 public:
  // Reads the configuration `options` names. True when it was read without
  // error; otherwise errors() says what failed, where, and the catalogue is
  // empty. Warnings are kept either way. Replaces what was loaded before.
  bool load(const CatalogueOptions& options);

  const std::vector<ConfigProblem>& errors() const { return errors_; }
  const std::vector<ConfigProblem>& warnings() const { return warnings_; }
  // The file read first and its kind (after detection).
  const std::string& config_path() const { return config_path_; }
  ConfigKind kind() const { return kind_; }

  // Every area, in the order of the configuration.
  const std::vector<CatalogueEntry>& entries() const { return entries_; }
  // The area of `tag`, letter case ignored; null when there is none.
  const CatalogueEntry* find(std::string_view tag) const;
  // The areas whose tags match `mask` (tag_matches), in configuration order.
  std::vector<const CatalogueEntry*> match(std::string_view mask) const;

 private:
  std::vector<CatalogueEntry> entries_;
  std::vector<ConfigProblem> errors_;
  std::vector<ConfigProblem> warnings_;
  std::string config_path_;
  ConfigKind kind_ = ConfigKind::kDetect;
};

// True when `tag` matches `mask` whole: "*" stands for any run of
// characters (none too), "?" for one; letter case is ignored.
bool tag_matches(std::string_view mask, std::string_view tag);

// True when the word holds "*" or "?" (is a mask rather than a tag).
bool is_tag_mask(std::string_view word);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_AREAS_CONFIG_AREA_CATALOGUE_H_
