// SPDX-License-Identifier: MIT
// What the readers of the four configuration kinds share: reading files
// (with the include bookkeeping that keeps loops and runaway nesting out),
// splitting lines into words, turning a configured path into one of this
// system, and collecting areas and problems into a catalogue.
#ifndef MORVALEN_MSGBASE_AREAS_CONFIG_CONFIG_READING_H_
#define MORVALEN_MSGBASE_AREAS_CONFIG_CONFIG_READING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/areas/config/area_catalogue.h"

namespace morvalen {

// One configuration file, read whole.
struct ConfigFile {
  std::string path;       // absolute, as the configuration spells it
  std::string directory;  // where its relative paths are taken
  std::vector<std::string> lines;  // without line ends; line n is lines[n - 1]
};

// Where an area's base is, as a reader made it out.
struct AreaBase {
  char letter = 0;  // the format's type letter; 0 with `passthrough` or `unusable`
  bool passthrough = false;
  std::string path;    // a system path (CatalogueBuilder::system_path)
  int32_t number = 0;  // board or area number (Hudson, Ezycom)
  // A format this library lacks ("Goldbase"), or why the path could not be
  // made one of this system: the area is listed without a base.
  std::string other_format;
  std::string unusable;
};

class CatalogueBuilder {
 public:
  explicit CatalogueBuilder(const CatalogueOptions& options) : options_(options) {}

  const CatalogueOptions& options() const { return options_; }
  void error(const ConfigPlace& place, std::string message);
  void warning(const ConfigPlace& place, std::string message);
  bool failed() const { return !errors_.empty(); }

  // Reads the file at `path` (a system path, absolute or relative to
  // `directory`) and enters it: until leave_file, another open of the same
  // file is an include loop. False, with an error at `from` (the including
  // line, or line 0 of the file itself), when it cannot be read, is no plain
  // file, is too large or holds NUL bytes, was read before, or would nest
  // deeper than kMaxIncludeDepth.
  bool enter_file(const std::string& path, const std::string& directory, const ConfigPlace& from,
                  ConfigFile* file);
  void leave_file();

  // A path of the configuration as this system names it: mapped by
  // path_map, "\" made "/", relative paths taken in `directory`. False,
  // with `problem` saying why, for a DOS drive or network path that no
  // mapping covers.
  bool system_path(std::string_view written, const std::string& directory, std::string* path,
                   std::string* problem) const;

  // Adds an area. Its identifier is made from `base` by the format; a
  // duplicate tag is reported when the catalogue is finished.
  void add_area(CatalogueEntry entry, const AreaBase& base);

  // Checks for tags defined twice and hands everything over.
  void finish(std::vector<CatalogueEntry>* entries, std::vector<ConfigProblem>* errors,
              std::vector<ConfigProblem>* warnings);

 private:
  struct OpenFile {
    uint64_t device;
    uint64_t inode;
    std::string path;
  };

  const CatalogueOptions& options_;
  std::vector<CatalogueEntry> entries_;
  std::vector<ConfigProblem> errors_;
  std::vector<ConfigProblem> warnings_;
  std::vector<OpenFile> stack_;  // the files being read, outermost first
  std::vector<OpenFile> read_;   // every file read so far
};

// Reads a plain text file whole into lines (CR LF or LF ends; a DOS end of
// file mark, Ctrl-Z, ends the text). False, with `error` saying why, for a
// file that cannot be read, is no plain file, is larger than
// kMaxConfigFileBytes or holds NUL bytes.
bool read_config_lines(const std::string& path, std::vector<std::string>* lines, std::string* error);

// Splits a line into words at blanks and tabs. With `quotes`, a double
// quote starts a word that runs to the next one (the quotes are dropped);
// with `escapes` too, \" and \\ inside quotes stand for " and \. False, with
// `error`, for an unclosed quote.
bool split_config_words(std::string_view line, bool quotes, bool escapes,
                        std::vector<std::string>* words, std::string* error);

// ASCII letter case ignored.
bool same_text(std::string_view a, std::string_view b);
bool starts_with_text(std::string_view text, std::string_view prefix);

// A whole non-negative decimal number that fits in 32 bits.
bool parse_count(std::string_view text, uint32_t* value);

// The readers. Each reads the file `path` (relative: in `directory`)
// from `from` and adds what it finds to `builder`.
void read_fidoconfig(const std::string& path, const std::string& directory, const ConfigPlace& from,
                     CatalogueBuilder& builder);
void read_crashmail_prefs(const std::string& path, const std::string& directory,
                          const ConfigPlace& from, CatalogueBuilder& builder);
void read_areas_bbs(const std::string& path, const std::string& directory, const ConfigPlace& from,
                    CatalogueBuilder& builder);
void read_squish_cfg(const std::string& path, const std::string& directory, const ConfigPlace& from,
                     CatalogueBuilder& builder);

// The kind of a configuration file, from its name or, failing that, from
// the keywords in `lines`; kDetect when neither tells.
ConfigKind detect_config_kind(const std::string& path, const std::vector<std::string>& lines);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_AREAS_CONFIG_CONFIG_READING_H_
