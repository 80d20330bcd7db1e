// SPDX-License-Identifier: MIT
// How mbtool reads the words that name areas: an area identifier (a type
// letter and a base path, as the notifier's MSGAREAID), or a tag or a mask
// of the tosser's own configuration (msgbase/areas/config), so that a
// sysop names RU.LINUX or 'RU.*' instead of writing every base path again.
//
// A word is read this way, in order:
//   1. with "*" or "?" in it: a mask over the configuration's tags;
//   2. with "/" or "\" in it: an area identifier, exactly as before (no tag
//      holds a slash);
//   3. otherwise a tag, when the configuration has one of that name (letter
//      case ignored); else, when it begins with a type letter, an area
//      identifier of a base in the current directory ("Snetmail"); else no
//      area at all, which is an error naming the configuration read.
// The configuration is read only when a word needs it: --config FILE, with
// --config-type fidoconfig|crashmail|areasbbs|squish where the kind cannot
// be told from the file, else $FIDOCONFIG or /etc/fido/config, else
// $CMCONFIGFILE or /etc/ftn/crashmail.prefs.
#ifndef MORVALEN_TOOLS_MBTOOL_AREA_WORDS_H_
#define MORVALEN_TOOLS_MBTOOL_AREA_WORDS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/areas/config/area_catalogue.h"
#include "tools/mbtool/cli_args.h"

namespace morvalen::mbtool {

// The options every command that names areas takes besides its own.
KnownOptions with_area_options(KnownOptions known);

// One area a word named.
struct NamedArea {
  std::string id;   // the area identifier; empty when the area has no base here
  std::string tag;  // empty for a word given as an identifier
  const CatalogueEntry* entry = nullptr;  // the configuration's entry, for a tag

  // The tag, or the identifier.
  const std::string& label() const { return tag.empty() ? id : tag; }
  // Why there is no base to work on (passthrough, an unmapped DOS path);
  // empty when there is one.
  std::string no_base_reason() const;
};

class AreaWords {
 public:
  // The configuration to read as --config and --config-type in `args` say.
  explicit AreaWords(const ParsedArgs& args);

  // Every area `word` names, in the configuration's order; a UsageError or
  // ToolFailure when it names none.
  std::vector<NamedArea> resolve(const std::string& word);
  // The one area `word` names, which must have a base (a mask may be given
  // when it matches one area).
  NamedArea one(const std::string& word);

  // True when `word` is read as a mask (rule 1 above).
  static bool is_mask(const std::string& word);

  // The configuration, loaded on first use (a ToolFailure when it cannot be
  // read; warnings go to standard error once).
  const AreaCatalogue& catalogue();

 private:
  // Loads the configuration; false (errors kept) when it cannot be read.
  bool load();

  CatalogueOptions options_;
  std::unique_ptr<AreaCatalogue> catalogue_;
  bool loaded_ = false;
  bool load_failed_ = false;
};

// "== TAG (IDENTIFIER)": the line that opens an area's part of the output
// when a mask named several.
std::string area_heading(const NamedArea& area);

// Does `work` for every area `word` names. A mask's areas are each done in
// turn, `several` true: an area without a base here (passthrough, an
// unmapped path) is passed over with a note on standard error, and one
// that fails is told there ("mbtool: TAG: ...") while the others are done.
// Returns 0, or 1 when any failed; a single area's failure is thrown.
int for_each_area(AreaWords& words, const std::string& word,
                  const std::function<void(const NamedArea& area, bool several)>& work);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_AREA_WORDS_H_
