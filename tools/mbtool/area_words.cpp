// SPDX-License-Identifier: MIT
#include "tools/mbtool/area_words.h"

#include <cstdio>

#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Turns the words of a command line that name areas into NamedArea values and runs a command's
// work on them. for_each_area() sends a mask through resolve() and works on its areas in turn,
// while other words go through one(), which insists on a single area with a base. Both rest on one
// lazily loaded catalogue, so a word with a slash needs no configuration. A NamedArea from the
// configuration carries a bare pointer to its entry, not a copy.
bool has_slash(const std::string& word) { return word.find_first_of("/\\") != std::string::npos; }

NamedArea identifier(const std::string& word) {
  require_known_letter(word);
  return NamedArea{word, "", nullptr};
}

NamedArea of_entry(const CatalogueEntry& entry) {
  return NamedArea{entry.area_id, entry.tag, &entry};
}

}  // namespace

KnownOptions with_area_options(KnownOptions known) {
  known.with_value.insert("config");
  known.with_value.insert("config-type");
  return known;
}

std::string NamedArea::no_base_reason() const {
  if (!id.empty()) return {};
  return entry != nullptr ? entry->no_base_reason() : "no message base";
}

AreaWords::AreaWords(const ParsedArgs& args) {
  options_.path = args.value("config");
  if (args.has("config-type")) {
    const std::string kind = args.value("config-type");
    if (!parse_config_kind(kind, &options_.kind) || options_.kind == ConfigKind::kDetect) {
      throw UsageError("--config-type must be fidoconfig, crashmail, areasbbs or squish, not \"" + kind + "\"");
    }
  }
}

bool AreaWords::is_mask(const std::string& word) { return is_tag_mask(word); }

bool AreaWords::load() {
  // Set before the load is tried, so a failed load is remembered too: later calls return the first
  // outcome without reading the files or printing the warnings again.
  if (loaded_) return !load_failed_;
  loaded_ = true;
  catalogue_ = std::make_unique<AreaCatalogue>();
  load_failed_ = !catalogue_->load(options_);
  for (const ConfigProblem& warning : catalogue_->warnings()) {
    std::fprintf(stderr, "mbtool: warning: %s\n", warning.text().c_str());
  }
  return !load_failed_;
}

const AreaCatalogue& AreaWords::catalogue() {
  if (!load()) {
    std::string text = "cannot read the areas of the tosser's configuration";
    for (const ConfigProblem& error : catalogue_->errors()) text += "\n  " + error.text();
    throw ToolFailure(text);
  }
  return *catalogue_;
}

std::vector<NamedArea> AreaWords::resolve(const std::string& word) {
  if (is_mask(word)) {
    std::vector<NamedArea> areas;
    for (const CatalogueEntry* entry : catalogue().match(word)) areas.push_back(of_entry(*entry));
    if (areas.empty()) {
      throw ToolFailure("no area of " + catalogue().config_path() + " matches \"" + word + "\"");
    }
    return areas;
  }
  if (word.empty() || has_slash(word)) return {identifier(word)};
  const bool could_be_identifier = format_of_area(word) != nullptr;
  // A word that may be an identifier needs no configuration to be one.
  if (could_be_identifier && !load()) return {identifier(word)};
  // A tag wins over an identifier. "Snetmail" gives the configured area if one has that tag,
  // otherwise the base at that path. A word with no type letter arrives here with the load still
  // untested, so catalogue() throws if it fails.
  if (const CatalogueEntry* entry = catalogue().find(word)) return {of_entry(*entry)};
  if (could_be_identifier) return {identifier(word)};
  throw ToolFailure("no area \"" + word + "\" in " + catalogue().config_path() +
                    " (an area identifier begins with a type letter " + type_letters() + ")");
}

NamedArea AreaWords::one(const std::string& word) {
  std::vector<NamedArea> areas = resolve(word);
  // resolve() throws rather than return an empty list, so another size here means two or more
  // areas.
  if (areas.size() != 1) {
    throw UsageError("\"" + word + "\" names " + std::to_string(areas.size()) +
                     " areas; this command works on one");
  }
  if (areas.front().id.empty()) {
    throw ToolFailure(areas.front().label() + " has no message base here: " + areas.front().no_base_reason());
  }
  return areas.front();
}

std::string area_heading(const NamedArea& area) { return "== " + area.tag + " (" + area.id + ")\n"; }

int for_each_area(AreaWords& words, const std::string& word,
                  const std::function<void(const NamedArea& area, bool several)>& work) {
  if (!AreaWords::is_mask(word)) {
    work(words.one(word), false);
    return 0;
  }
  int code = 0;
  for (const NamedArea& area : words.resolve(word)) {
    if (area.id.empty()) {
      std::fprintf(stderr, "mbtool: %s passed over: %s\n", area.tag.c_str(), area.no_base_reason().c_str());
      // Passing over leaves the code alone, so a mask whose areas all lack a base still returns 0.
      continue;
    }
    try {
      work(area, true);
    } catch (const ToolFailure& failure) {
      // Pushes out what the area has already printed, so that its error follows that output when
      // both streams share a terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "mbtool: %s: %s\n", area.tag.c_str(), failure.what());
      code = 1;
    }
  }
  return code;
}

}  // namespace morvalen::mbtool
