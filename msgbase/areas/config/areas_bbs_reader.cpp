// SPDX-License-Identifier: MIT
// AREAS.BBS as Squish and ConfMail write it, with the forms GoldED+ reads
// too: "PATH TAG NODES...", the path's first character telling the format.
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/config/config_reading.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

// Board numbers of GoldED+'s reading: Hudson 1-200, Goldbase 201-500.
constexpr uint32_t kLastHudsonBoard = 200;
constexpr uint32_t kLastGoldbaseBoard = 500;

// The first non-comment line of a Squish AREAS.BBS: "origin text ! sysop".
bool is_origin_line(const std::string& line) {
  const size_t bang = line.find('!');
  return bang != std::string::npos && bang > 0 && line.find_first_not_of(" \t") < bang;
}

// The base a path word names: prefixes "#" (passthrough), "$" (Squish),
// "!" (JAM); a number is a board; "JAM" after the tag also makes it JAM.
void read_base(std::string path, bool jam_word, const std::string& directory,
               CatalogueBuilder& builder, AreaBase* base) {
  if (same_text(path, "PASSTHRU") || same_text(path, "P")) {
    base->passthrough = true;
    return;
  }
  if (!path.empty() && path[0] == '#') {
    base->passthrough = true;
    return;
  }
  char letter = 'F';
  if (!path.empty() && path[0] == '$') {
    letter = 'S';
    path.erase(0, 1);
  } else if (!path.empty() && path[0] == '!') {
    letter = 'J';
    path.erase(0, 1);
  }
  if (jam_word) letter = 'J';
  uint32_t board = 0;
  if (letter == 'F' && parse_count(path, &board)) {
    if (board >= 1 && board <= kLastHudsonBoard) {
      base->letter = 'H';
      base->number = static_cast<int32_t>(board);
      base->path = builder.options().hudson_directory;
      if (base->path.empty()) {
        base->path = path;
        base->unusable = "Hudson board " + path + ", and no Hudson directory was given";
      }
    } else if (board > kLastHudsonBoard && board <= kLastGoldbaseBoard) {
      base->other_format = "Goldbase";
      base->path = path;
    } else {
      base->path = path;
      base->unusable = "board " + path + " is no Hudson or Goldbase board";
    }
    return;
  }
  base->letter = letter;
  if (!builder.system_path(path, directory, &base->path, &base->unusable)) base->path = path;
}

}  // namespace

void read_areas_bbs(const std::string& path, const std::string& directory, const ConfigPlace& from,
                    CatalogueBuilder& builder) {
  ConfigFile file;
  if (!builder.enter_file(path, directory, from, &file)) return;
  bool first = true;
  std::vector<std::string> words;
  for (size_t n = 0; n < file.lines.size(); ++n) {
    const ConfigPlace place{file.path, static_cast<int>(n + 1)};
    std::string line = file.lines[n];
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == ';') continue;
    if (first) {
      first = false;
      if (is_origin_line(line)) continue;
    }
    // Text after ";" describes the area.
    std::string description;
    const size_t semicolon = line.find(';');
    if (semicolon != std::string::npos) {
      description = trim(trim(line.substr(semicolon + 1), ' '), '\t');
      line.resize(semicolon);
    }
    std::string ignored;
    split_config_words(line, false, false, &words, &ignored);
    const char lead = words[0][0];
    if (lead == '%' || lead == '-' || lead == '@') {
      builder.warning(place, "a line of another program's (\"" + words[0] + "\"): passed over");
      continue;
    }
    if (words.size() < 2) {
      builder.warning(place, "an area line needs a path and a tag: passed over");
      continue;
    }
    CatalogueEntry entry;
    entry.tag = words[1];
    entry.kind = CatalogueAreaKind::kEcho;
    entry.description = description;
    entry.defined_at = place;
    AreaBase base;
    read_base(words[0], words.size() > 2 && same_text(words[2], "JAM"), file.directory, builder,
              &base);
    builder.add_area(std::move(entry), base);
  }
  builder.leave_file();
}

}  // namespace morvalen
