// SPDX-License-Identifier: MIT
// CrashMail II's crashmail.prefs: AREA, NETMAIL and LOCALAREA lines and the
// lines after each that describe it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/config/config_reading.h"

namespace morvalen {
namespace {

// Reads a preferences file from top to bottom and turns its area lines, with the lines that
// describe them, into catalogue entries. Lines are split into words by read and sorted out by
// handle. An accepted area line is held in `pending_`, since its description, limits and
// unconfirmed mark come on later lines. The next area line, or the end of the file, makes flush
// pass it to the builder or drop it. Errors go to the builder with their line, and reading goes
// on.
class CrashmailReader {
 public:
  explicit CrashmailReader(CatalogueBuilder& builder) : builder_(builder) {}

  void read(const std::string& path, const std::string& directory, const ConfigPlace& from) {
    ConfigFile file;
    if (!builder_.enter_file(path, directory, from, &file)) return;
    std::vector<std::string> words;
    for (size_t n = 0; n < file.lines.size(); ++n) {
      const ConfigPlace place{file.path, static_cast<int>(n + 1)};
      std::string problem;
      if (!split_config_words(file.lines[n], true, true, &words, &problem)) {
        // A quote left open on a line of no interest here is CrashMail's
        // to report; on an area line it hides the area.
        if (starts_with_area_keyword(file.lines[n])) builder_.error(place, problem);
        continue;
      }
      // This test comes after splitting, so a comment with an open quote has already been passed
      // over above. Should the first word be empty, [0] reads the string's closing NUL, which is
      // no ';'.
      if (words.empty() || words[0][0] == ';') continue;
      handle(words, place, file.directory);
    }
    // No area line follows the last area, so it has to be handed over here.
    flush();
    builder_.leave_file();
  }

 private:
  struct PendingArea {
    CatalogueEntry entry;
    AreaBase base;
    bool template_only = false;  // DEFAULT, DEFAULT_<groups>: not an area
    // Set by an UNCONFIRMED line; flush then drops the area.
    bool unconfirmed = false;
  };

  // Splits without regard to quotes, because the line got here by failing the split that honours
  // them.
  static bool starts_with_area_keyword(const std::string& line) {
    std::vector<std::string> words;
    std::string ignored;
    split_config_words(line, false, false, &words, &ignored);
    if (words.empty()) return false;
    return same_text(words[0], "AREA") || same_text(words[0], "NETMAIL") ||
           same_text(words[0], "LOCALAREA");
  }

  void flush() {
    if (pending_ && !pending_->template_only && !pending_->unconfirmed) {
      builder_.add_area(std::move(pending_->entry), pending_->base);
    }
    pending_.reset();
  }

  void start_area(const std::vector<std::string>& words, const ConfigPlace& place,
                  const std::string& directory) {
    const std::string& keyword = words[0];
    // Keyword, tag and address are the least a line can have. A rejected line leaves `pending_`
    // empty, as flush ran before.
    if (words.size() < 3) {
      builder_.error(place, keyword + " needs a tag and an address");
      return;
    }
    PendingArea area;
    area.entry.tag = words[1];
    area.entry.defined_at = place;
    area.template_only = same_text(words[1], "DEFAULT") || starts_with_text(words[1], "DEFAULT_");
    // Only AREA makes BAD special: "NETMAIL BAD" is still netmail.
    const bool is_bad = same_text(keyword, "AREA") && same_text(words[1], "BAD");
    area.entry.kind = same_text(keyword, "NETMAIL")     ? CatalogueAreaKind::kNet
                      : same_text(keyword, "LOCALAREA") ? CatalogueAreaKind::kLocal
                      : is_bad                          ? CatalogueAreaKind::kBad
                                                        : CatalogueAreaKind::kEcho;
    // No format and path: "AREA TEST 1:2/3" is a passthrough echo area, while the same line with
    // LOCALAREA is an error.
    if (words.size() == 3) {
      if (area.entry.kind != CatalogueAreaKind::kEcho) {
        builder_.error(place, keyword + " " + words[1] + " needs a format and a path: only an "
                                                         "echo area can be passthrough");
        return;
      }
      area.base.passthrough = true;
    } else {
      if (words.size() < 5) {
        builder_.error(place, keyword + " " + words[1] + ": a format needs a path after it");
        return;
      }
      if (same_text(words[3], "JAM")) {
        area.base.letter = 'J';
      } else if (same_text(words[3], "MSG")) {
        area.base.letter = 'F';
      } else {
        builder_.error(place, keyword + " " + words[1] + ": unknown message base format " +
                                  words[3] + " (JAM or MSG)");
        return;
      }
      // A template's path holds %a, %l or %8: nothing to resolve.
      if (!area.template_only &&
          !builder_.system_path(words[4], directory, &area.base.path, &area.base.unusable)) {
        // The area is kept all the same: `unusable` holds the reason, and the path stays as it was
        // written.
        area.base.path = words[4];
      }
    }
    pending_ = std::move(area);
  }

  void handle(const std::vector<std::string>& words, const ConfigPlace& place,
              const std::string& directory) {
    const std::string& keyword = words[0];
    if (same_text(keyword, "AREA") || same_text(keyword, "NETMAIL") ||
        same_text(keyword, "LOCALAREA")) {
      // The area before must go out first: start_area replaces `pending_`, and if it rejects this
      // line, the describing lines below must not change the older area.
      flush();
      start_area(words, place, directory);
      return;
    }
    const bool describes = same_text(keyword, "DESCRIPTION") || same_text(keyword, "KEEPNUM") ||
                           same_text(keyword, "KEEPDAYS") || same_text(keyword, "UNCONFIRMED");
    if (!describes) {
      // Every other keyword is CrashMail's business. The describing
      // keywords go on applying to the last area, as in CrashMail.
      return;
    }
    if (!pending_) {
      builder_.error(place, keyword + " comes before any AREA line");
      return;
    }
    // Handled before the word count is checked, since this keyword takes no value.
    if (same_text(keyword, "UNCONFIRMED")) {
      pending_->unconfirmed = true;
      return;
    }
    if (words.size() < 2) {
      builder_.error(place, keyword + " needs a value");
      return;
    }
    if (same_text(keyword, "DESCRIPTION")) {
      // Just one word is taken, so a description with blanks has to be quoted.
      pending_->entry.description = words[1];
      return;
    }
    uint32_t value = 0;
    // A bad number leaves a limit set by an earlier line as it was.
    if (!parse_count(words[1], &value)) {
      builder_.error(place, keyword + " needs a number, not \"" + words[1] + "\"");
      return;
    }
    if (same_text(keyword, "KEEPNUM")) {
      // When a limit is repeated for one area, the last value holds.
      pending_->entry.purge.max_messages = value;
    } else {
      pending_->entry.purge.keep_days = value;
    }
  }

  CatalogueBuilder& builder_;
  std::optional<PendingArea> pending_;
};

}  // namespace

void read_crashmail_prefs(const std::string& path, const std::string& directory,
                          const ConfigPlace& from, CatalogueBuilder& builder) {
  CrashmailReader(builder).read(path, directory, from);
}

}  // namespace morvalen
