// SPDX-License-Identifier: MIT
// Squish's squish.cfg: NetArea, EchoArea, BadArea, DupeArea (and LocalArea,
// which GoldED+ reads there) with Squish's area flags; Include and the
// AREAS.BBS it names.
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/config/config_reading.h"

namespace morvalen {
namespace {

// Turns the area lines of a Squish configuration into catalogue entries. read takes one file line
// by line, handle picks the action by the first word, and read_area builds the entry and its base.
// An Include leads back into read at the point where it is named, so nested files are worked
// through depth first and feed the same builder. Problems go to the builder with the file and line
// they belong to, and reading goes on with the next line.
struct AreaKeyword {
  const char* keyword;
  CatalogueAreaKind kind;
};
constexpr AreaKeyword kAreaKeywords[] = {
    {"NetArea", CatalogueAreaKind::kNet},   {"EchoArea", CatalogueAreaKind::kEcho},   {"BadArea", CatalogueAreaKind::kBad},
    {"DupeArea", CatalogueAreaKind::kDupe}, {"LocalArea", CatalogueAreaKind::kLocal},
};

// Words up to the first one that starts with ";" (a comment).
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string ignored;
  split_config_words(line, false, false, &words, &ignored);
  // Only a word's first character counts: of the words EchoArea, TAG, a;b, ;old and -0 the first
  // three remain. An empty word is no problem, since index 0 of an empty std::string is its
  // terminating null.
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i][0] == ';') {
      words.resize(i);
      break;
    }
  }
  return words;
}

class SquishCfgReader {
 public:
  explicit SquishCfgReader(CatalogueBuilder& builder) : builder_(builder) {}

  void read(const std::string& path, const std::string& directory, const ConfigPlace& from) {
    ConfigFile file;
    // leave_file pairs only with an enter_file that succeeded, so this return must stay ahead of
    // it.
    if (!builder_.enter_file(path, directory, from, &file)) return;
    for (size_t n = 0; n < file.lines.size(); ++n) {
      const ConfigPlace place{file.path, static_cast<int>(n + 1)};
      const std::vector<std::string> words = words_of(file.lines[n]);
      if (words.empty()) continue;
      handle(words, place, file.directory);
    }
    builder_.leave_file();
  }

 private:
  void handle(const std::vector<std::string>& words, const ConfigPlace& place,
              const std::string& directory) {
    const std::string& keyword = words[0];
    for (const AreaKeyword& area : kAreaKeywords) {
      if (same_text(keyword, area.keyword)) {
        read_area(area.kind, words, place, directory);
        return;
      }
    }
    const bool include = same_text(keyword, "Include");
    const bool areas_bbs = same_text(keyword, "AreasBBS");
    if (!include && !areas_bbs) return;  // Squish's business
    std::string path;
    std::string problem;
    if (words.size() < 2) {
      builder_.error(place, keyword + " names no file");
    } else if (!builder_.system_path(words[1], directory, &path, &problem)) {
      // The conversion runs inside the condition above, so the two branches below are reached only
      // with path filled in; otherwise problem holds the reason.
      builder_.error(place, problem);
    } else if (include) {
      // The Include line itself becomes the place the nested file is read from.
      read(path, directory, place);
    } else {
      read_areas_bbs(path, directory, place, builder_);
    }
  }

  void read_area(CatalogueAreaKind kind, const std::vector<std::string>& words, const ConfigPlace& place,
                 const std::string& directory) {
    // Word 0 is the keyword, 1 the tag, 2 the path, and flags start at 3. The path is required
    // even for an area that turns out to be passthrough.
    if (words.size() < 3) {
      builder_.error(place, words[0] + " needs a tag and a path");
      return;
    }
    CatalogueEntry entry;
    entry.tag = words[1];
    entry.kind = kind;
    entry.defined_at = place;
    AreaBase base;
    // An area is *.MSG unless a flag says otherwise. The last of -$ and -f wins: "-f -$" ends as
    // S, "-$ -f" as F.
    base.letter = 'F';
    for (size_t i = 3; i < words.size(); ++i) {
      const std::string& flag = words[i];
      if (flag == "-0") {
        base.passthrough = true;
      } else if (flag == "-$") {
        base.letter = 'S';
      } else if (flag == "-f" || flag == "-F") {
        base.letter = 'F';
      } else if (flag.size() > 3 && flag.compare(0, 2, "-$") == 0 &&
                 (flag[2] == 'm' || flag[2] == 'M' || flag[2] == 'd' || flag[2] == 'D')) {
        // The number follows the three flag characters: -$m500 sets max_messages to 500, -$d30
        // sets keep_days to 30. A bare -$m has no fourth character, so it never gets here and is
        // ignored.
        uint32_t value = 0;
        if (!parse_count(std::string_view(flag).substr(3), &value)) {
          builder_.error(place, flag + ": " + flag.substr(0, 3) + " needs a number");
          // Returning before add_area drops the whole area, not just the flag.
          return;
        }
        (flag[2] == 'm' || flag[2] == 'M' ? entry.purge.max_messages : entry.purge.keep_days) = value;
      } else if (flag.size() > 3 && flag.compare(0, 2, "-$") == 0 && (flag[2] == 'n' || flag[2] == 'N')) {
        entry.description = flag.substr(3);
        // Takes off one pair of quotes, so -$n"Chat" gives Chat. The size test keeps a lone quote,
        // which is front and back at once, from passing as a pair.
        if (entry.description.size() >= 2 && entry.description.front() == '"' &&
            entry.description.back() == '"') {
          entry.description = entry.description.substr(1, entry.description.size() - 2);
        }
      }
      // Other flags (-p<aka>, -$g<group>, -x, -h ...) and the nodes are
      // Squish's business.
    }
    // A passthrough area keeps an empty-handed base: its path is not converted at all. For the
    // others a failed conversion does not lose the area; it is added with the path as written and
    // the reason in base.unusable.
    if (!base.passthrough &&
        !builder_.system_path(words[2], directory, &base.path, &base.unusable)) {
      base.path = words[2];
    }
    builder_.add_area(std::move(entry), base);
  }

  CatalogueBuilder& builder_;
};

}  // namespace

void read_squish_cfg(const std::string& path, const std::string& directory, const ConfigPlace& from,
                     CatalogueBuilder& builder) {
  SquishCfgReader(builder).read(path, directory, from);
}

}  // namespace morvalen
