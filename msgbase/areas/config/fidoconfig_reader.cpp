// SPDX-License-Identifier: MIT
// The husky fidoconfig (hpt, htick, sqpack): areas, includes, variables,
// conditions, EchoAreaDefaults and AreaGroupDefaults, read as hpt reads
// them.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/config/config_reading.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// What an area line's options (or a template's) say about the area.
struct AreaSettings {
  char letter = 0;  // 'S', 'J', 'F'; 0: not given
  bool passthrough = false;  // -pass, -b Passthrough, the word passthrough
  // Unset is not the same as 0: read_area copies only the values that are set, so 0 can be given
  // on purpose.
  std::optional<uint32_t> keep_days;
  std::optional<uint32_t> max_messages;
  std::optional<std::string> description;
};

// A named set of tags, built up over several lines: AreaGroup lines add masks, AreaGroupDefaults
// lines set the defaults. Either may come first.
struct AreaGroup {
  std::string name;
  std::vector<std::string> masks;  // "!" in front: tags matching it are not in the group
  // Unset until an AreaGroupDefaults line was read without error; read_area passes over groups
  // without it.
  std::optional<AreaSettings> defaults;
};

struct AreaKeyword {
  const char* keyword;
  CatalogueAreaKind kind;
};
// The keyword alone decides the kind of area; two of them mean netmail.
constexpr AreaKeyword kAreaKeywords[] = {
    {"EchoArea", CatalogueAreaKind::kEcho}, {"LocalArea", CatalogueAreaKind::kLocal},
    {"NetmailArea", CatalogueAreaKind::kNet}, {"NetArea", CatalogueAreaKind::kNet},
    {"BadArea", CatalogueAreaKind::kBad},   {"DupeArea", CatalogueAreaKind::kDupe},
};

// Options of hpt's that take the next word as their argument, besides the
// ones read here: their argument must not be taken for anything else.
constexpr const char* kOptionsWithArgument[] = {"-a",  "-g", "-lr", "-lw", "-dupeCheck",
                                                "-dupeHistory"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// zone:net/node[.point][@domain]: a link, not a path, although it holds "/".
bool is_address(std::string_view word) {
  size_t i = 0;
  // Moves `i` past a run of digits and tells whether there was at least one.
  auto digits = [&]() {
    const size_t start = i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    return i > start;
  };
  // The order in the condition matters: digits, then the bound, then the separator, which `i++`
  // steps over only once it is known to exist.
  if (!digits() || i >= word.size() || word[i++] != ':') return false;
  if (!digits() || i >= word.size() || word[i++] != '/') return false;
  if (!digits()) return false;
  if (i < word.size() && word[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  // "1:2/3" ends here and "1:2/3.4@net" stops at "@", so both are addresses; "1:2/3/x" stops at
  // "/" and is not.
  return i == word.size() || word[i] == '@';
}

// A slash of either kind or a drive letter will do: "mail/test" and "C:test" pass, "test" does
// not.
bool looks_like_path(std::string_view word) {
  return word.find_first_of("/\\") != std::string_view::npos ||
         (word.size() >= 2 && word[1] == ':' &&
          ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z')));
}

std::string unquoted(std::string_view text) {
  std::string_view trimmed = trim_view(trim_view(text, ' '), '\t');
  // Two characters at least, so that a lone quote is not taken for both ends. One pair is dropped,
  // and blanks inside it stay.
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  return std::string(trimmed);
}

// An excluding mask wins wherever it stands in the list: with "A.*" and "!A.TEST", A.NEWS is in
// the group and A.TEST is not. A group with no masks, or only excluding ones, holds nothing.
bool group_holds(const AreaGroup& group, std::string_view tag) {
  bool in = false;
  for (const std::string& mask : group.masks) {
    if (!mask.empty() && mask[0] == '!') {
      if (tag_matches(std::string_view(mask).substr(1), tag)) return false;
    } else if (tag_matches(mask, tag)) {
      in = true;
    }
  }
  return in;
}

// One object reads the top file and, by recursion, what it includes, so variables, defaults,
// groups and the comment character carry over from file to file in reading order. A line goes
// through without_comment, then handle_condition, and reaches handle_statement only when the
// innermost open condition is active. Area lines use the settings as they stand at that point;
// later lines do not change areas already added.
class FidoconfigReader {
 public:
  explicit FidoconfigReader(CatalogueBuilder& builder) : builder_(builder) {
    set_variable("OS", "UNIX");
    set_variable("module", builder.options().module);
    // Set last, so that the caller's variables replace the two above when the names are the same.
    for (const auto& [name, value] : builder.options().variables) set_variable(name, value);
  }

  void read(const std::string& path, const std::string& directory, const ConfigPlace& from);

 private:
  // An open if of the file being read. Its lines count only while `active` is true;
  // `parent_active` is fixed when the if opens, so a branch inside a skipped part cannot become
  // active.
  struct Condition {
    bool parent_active;
    bool active;
    bool taken;  // a branch of this if has been chosen
    bool seen_else;
    int line;
  };
  // `file` points to the ConfigFile local to read, so a Line must not outlive the handling of its
  // line.
  struct Line {
    ConfigPlace place;
    const ConfigFile* file;
  };

  void set_variable(std::string_view name, std::string value, bool known = true) {
    // Names are stored in upper case, which makes look-up ignore case; setting a name again
    // replaces its value and its `known` mark.
    variables_[upper_text(name)] = {std::move(value), known};
  }
  std::string without_comment(const std::string& line) const;
  bool expand(std::string_view text, const ConfigPlace& place, std::string* out);
  bool handle_condition(const std::string& keyword, const std::string& rest, const ConfigPlace& place,
                        std::vector<Condition>* conditions);
  bool evaluate(const std::string& expression, const ConfigPlace& place, bool* value);
  bool is_defined(const std::string& name) const;
  void handle_statement(const std::string& keyword, const std::string& rest, const Line& line);
  bool parse_options(const std::vector<std::string>& words, size_t from, const ConfigPlace& place,
                     AreaSettings* settings);
  void read_area(CatalogueAreaKind kind, const std::string& keyword, const std::vector<std::string>& words,
                 const Line& line);
  void set_group(const std::vector<std::string>& words, bool defaults, const ConfigPlace& place);

  struct Variable {
    std::string value;
    bool known;  // false: its value is a command's output, never run here
  };

  CatalogueBuilder& builder_;
  std::map<std::string, Variable> variables_;
  char comment_char_ = '#';
  AreaSettings echo_defaults_;
  // Stays true once an EchoAreaDefaults line was handled, even one that says OFF; it decides the
  // format of areas that name none.
  bool echo_defaults_seen_ = false;
  // In the order in which the groups were first named, which matters: read_area takes the first
  // one that fits.
  std::vector<AreaGroup> groups_;
  // Where the one allowed BadArea line was seen, in whichever file; `dupe_area_at_` does the same
  // for DupeArea.
  std::optional<ConfigPlace> bad_area_at_;
  std::optional<ConfigPlace> dupe_area_at_;
};

// The comment character starts a comment at the start of a line, or
// anywhere with a blank on both sides (or a blank before it at the end of
// the line). Quotes do not protect it: hpt does not look at them here.
std::string FidoconfigReader::without_comment(const std::string& line) const {
  size_t first = 0;
  while (first < line.size() && is_blank(line[first])) ++first;
  if (first < line.size() && line[first] == comment_char_) return {};
  // Starts one past the first character that is not blank, so line[i - 1] exists. With "#", "a #
  // b" is cut to "a ", while "a#b" and "a #b" stay whole.
  for (size_t i = first + 1; i < line.size(); ++i) {
    if (line[i] == comment_char_ && is_blank(line[i - 1]) &&
        (i + 1 == line.size() || is_blank(line[i + 1]))) {
      return line.substr(0, i);
    }
  }
  return line;
}

bool FidoconfigReader::is_defined(const std::string& name) const {
  // A name that was set counts even when its value is empty or unknown; an environment variable
  // counts only with a value. The environment is asked for the name as written, not in upper case.
  return variables_.count(upper_text(name)) > 0 ||
         !platform::environment_value(name.c_str()).empty();
}

// [name]: a set variable, else an environment variable, else nothing (with
// a warning, as hpt gives). False, with an error, where the text needs the
// output of a command in backquotes, which this reader never runs.
bool FidoconfigReader::expand(std::string_view text, const ConfigPlace& place, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('[', i);
    // Without a "[" the npos is passed on, so one test below covers both a missing "[" and a
    // missing "]"; the rest is then copied as it stands.
    const size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
    if (close == std::string_view::npos) {
      out->append(text.substr(i));
      break;
    }
    out->append(text.substr(i, open - i));
    const std::string name(text.substr(open + 1, close - open - 1));
    // What is put in is not searched for brackets again: with A set to "x", "/m/[A]/b" gives
    // "/m/x/b", and scanning goes on after the "]".
    auto it = variables_.find(upper_text(name));
    if (it != variables_.end()) {
      if (!it->second.known) {
        builder_.error(place, "[" + name + "] is the output of a command in backquotes, which is "
                              "not run here");
        return false;
      }
      out->append(it->second.value);
    } else {
      const std::string value = platform::environment_value(name.c_str());
      if (value.empty()) builder_.warning(place, "[" + name + "] is not set: it stands for nothing");
      out->append(value);
    }
    i = close + 1;
  }
  // Looks at the expanded text, so backquotes that came in through a variable count too. A single
  // one is let through; it takes a pair to make a command.
  const size_t quote = out->find('`');
  if (quote != std::string::npos && out->find('`', quote + 1) != std::string::npos) {
    builder_.error(place, "this line needs the output of a command in backquotes, which is not "
                          "run here");
    return false;
  }
  return true;
}

bool FidoconfigReader::evaluate(const std::string& expression, const ConfigPlace& place,
                                bool* value) {
  std::string text;
  if (!expand(expression, place, &text)) return false;
  bool negate = false;
  std::string_view rest = trim_view(trim_view(text, ' '), '\t');
  // The blank after "not" is required, so that a left side such as "nothing" is not cut apart.
  if (rest.size() > 4 && starts_with_text(rest, "not") && is_blank(rest[3])) {
    negate = true;
    rest.remove_prefix(4);
  }
  size_t at = std::string_view::npos;
  std::string_view op;
  // The operator that stands first in the text wins, not the first in this list: in "a != b==c",
  // "==" is found at 6, then "!=" at 2 replaces it. An operator that is absent gives npos, which
  // is less than no position.
  for (std::string_view candidate : {"==", "!=", "=~", "!~"}) {
    const size_t found = rest.find(candidate);
    if (found < at) {
      at = found;
      op = candidate;
    }
  }
  if (at == std::string_view::npos) {
    builder_.error(place, "the condition \"" + std::string(rest) +
                              "\" compares nothing (==, !=, =~ or !~)");
    return false;
  }
  const std::string left = unquoted(rest.substr(0, at));
  const std::string right = unquoted(rest.substr(at + 2));
  // The second character picks the comparison: "=" compares the texts without case, "~" matches
  // the left side against the right one as a mask. The first character may then turn the result
  // round. For "not a != a" the texts are equal, "!" makes that false and "not" makes it true.
  bool result = op[1] == '=' ? same_text(left, right) : tag_matches(right, left);
  if (op[0] == '!') result = !result;
  *value = negate ? !result : result;
  return true;
}

// if, if not, elseif, elif, else, endif, ifdef, ifndef. True when the
// keyword was one of them.
bool FidoconfigReader::handle_condition(const std::string& keyword, const std::string& rest,
                                        const ConfigPlace& place,
                                        std::vector<Condition>* conditions) {
  const bool active = conditions->empty() || conditions->back().active;
  const bool is_if = same_text(keyword, "if");
  const bool is_ifdef = same_text(keyword, "ifdef");
  const bool is_ifndef = same_text(keyword, "ifndef");
  if (is_if || is_ifdef || is_ifndef) {
    if (conditions->size() >= kMaxConditionDepth) {
      builder_.error(place, "conditions nest deeper than " + std::to_string(kMaxConditionDepth));
      // The if is pushed although it was refused, so that its endif finds a partner. With no
      // active parent and `taken` set, none of its branches can be read.
      conditions->push_back({false, false, true, false, place.line});
      return true;
    }
    bool value = false;
    // Conditions in a skipped part are not evaluated, so they give no errors or warnings.
    if (active) {
      if (is_if) {
        // A condition that cannot be evaluated counts as false, which leaves a later elseif or
        // else free to be chosen.
        if (!evaluate(rest, place, &value)) value = false;
      } else {
        const std::string name = unquoted(rest);
        if (name.empty()) builder_.error(place, keyword + " names no variable");
        // For ifndef `is_ifdef` is false, so the comparison turns the answer round: a defined name
        // gives true == false, which is false.
        value = is_defined(name) == is_ifdef;
      }
    }
    // Inside a skipped part `taken` starts out true, which keeps the later branches of this if
    // shut as well.
    conditions->push_back({active, active && value, !active || value, false, place.line});
    return true;
  }
  const bool is_elseif = same_text(keyword, "elseif") || same_text(keyword, "elif");
  const bool is_else = same_text(keyword, "else");
  const bool is_endif = same_text(keyword, "endif");
  if (!is_elseif && !is_else && !is_endif) return false;
  if (conditions->empty()) {
    builder_.error(place, keyword + " without an if");
    return true;
  }
  Condition& top = conditions->back();
  if (is_endif) {
    // `top` refers into the vector and must not be used after this.
    conditions->pop_back();
    return true;
  }
  // Once an else was seen only endif may follow; what comes after the faulty keyword is skipped
  // until then.
  if (top.seen_else) {
    builder_.error(place, keyword + " after the else of the if at line " + std::to_string(top.line));
    top.active = false;
    return true;
  }
  if (is_else) {
    top.seen_else = true;
    top.active = top.parent_active && !top.taken;
    top.taken = true;
    return true;
  }
  bool value = false;
  // Evaluated only while a branch can still be chosen, so once one was taken, later elseif
  // conditions are not even expanded.
  if (top.parent_active && !top.taken && !evaluate(rest, place, &value)) value = false;
  top.active = top.parent_active && !top.taken && value;
  top.taken = top.taken || top.active;
  return true;
}

// Lays the options over what `settings` already holds, so the caller fills in the defaults first.
// After a bad option it goes on, to report the others too; on false, `settings` may be partly
// changed.
bool FidoconfigReader::parse_options(const std::vector<std::string>& words, size_t from,
                                     const ConfigPlace& place, AreaSettings* settings) {
  bool ok = true;
  // Gives the word after the option and moves the loop's index onto it, so that it is not read as
  // an option itself. From "-p 30 -$m 500" come 30 days and 500 messages.
  auto argument = [&](size_t* i, const std::string& option) -> const std::string* {
    if (*i + 1 >= words.size()) {
      builder_.error(place, option + " needs a value");
      ok = false;
      return nullptr;
    }
    return &words[++*i];
  };
  auto count = [&](size_t* i, const std::string& option, std::optional<uint32_t>* value) {
    const std::string* text = argument(i, option);
    uint32_t number = 0;
    if (text == nullptr) return;
    if (!parse_count(*text, &number)) {
      builder_.error(place, option + " needs a number, not \"" + *text + "\"");
      ok = false;
      return;
    }
    *value = number;
  };
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (same_text(word, "passthrough") || same_text(word, "-pass")) {
      settings->passthrough = true;
    } else if (same_text(word, "-b")) {
      const std::string* type = argument(&i, word);
      if (type == nullptr) continue;
      if (same_text(*type, "Squish")) {
        settings->letter = 'S';
      } else if (same_text(*type, "Jam")) {
        settings->letter = 'J';
      } else if (same_text(*type, "Msg")) {
        settings->letter = 'F';
      } else if (same_text(*type, "Passthrough")) {
        settings->passthrough = true;
      } else {
        builder_.error(place, "-b " + *type + ": the message base type is Squish, Jam, Msg or "
                                              "Passthrough");
        ok = false;
      }
    } else if (same_text(word, "-p")) {
      count(&i, word, &settings->keep_days);
    } else if (same_text(word, "-$m")) {
      count(&i, word, &settings->max_messages);
    } else if (same_text(word, "-d")) {
      if (const std::string* text = argument(&i, word)) settings->description = *text;
    } else {
      // Unknown words, such as the addresses of links, are passed over without an error. The
      // options listed here also skip their argument, or in "-a passthrough" it would turn the
      // area into a passthrough one.
      for (const char* option : kOptionsWithArgument) {
        if (same_text(word, option)) {
          ++i;
          break;
        }
      }
    }
  }
  return ok;
}

void FidoconfigReader::set_group(const std::vector<std::string>& words, bool defaults,
                                 const ConfigPlace& place) {
  if (words.empty()) {
    builder_.error(place, std::string(defaults ? "AreaGroupDefaults" : "AreaGroup") +
                              " names no group");
    return;
  }
  AreaGroup* group = nullptr;
  for (AreaGroup& existing : groups_) {
    if (same_text(existing.name, words[0])) group = &existing;
  }
  if (group == nullptr) {
    groups_.push_back({words[0], {}, std::nullopt});
    // The pointer holds only until `groups_` grows again, which does not happen in the rest of
    // this method.
    group = &groups_.back();
  }
  if (!defaults) {
    // Masks are added to those already there, so a group may be spread over several AreaGroup
    // lines.
    group->masks.insert(group->masks.end(), words.begin() + 1, words.end());
    return;
  }
  // The group's defaults start from EchoAreaDefaults as they are now.
  AreaSettings settings = echo_defaults_;
  // Worked out on a copy: a line with a bad option leaves the group's earlier defaults in force.
  if (parse_options(words, 1, place, &settings)) group->defaults = settings;
}

void FidoconfigReader::read_area(CatalogueAreaKind kind, const std::string& keyword,
                                 const std::vector<std::string>& words, const Line& line) {
  const ConfigPlace& place = line.place;
  if (words.empty()) {
    builder_.error(place, keyword + " names no area");
    return;
  }
  // Bad and dupe areas may be defined once each; for the other kinds this stays null. The place is
  // noted before the rest of the line is checked, so a first line rejected further down still
  // makes the next one a second.
  std::optional<ConfigPlace>* only_one =
      kind == CatalogueAreaKind::kBad ? &bad_area_at_ : kind == CatalogueAreaKind::kDupe ? &dupe_area_at_ : nullptr;
  if (only_one != nullptr) {
    if (only_one->has_value()) {
      builder_.error(place, "a second " + keyword + " (the first is at " + (*only_one)->text() + ")");
      return;
    }
    *only_one = place;
  }

  size_t next = 1;
  std::string path;
  // The path is optional and comes right after the tag. Addresses have to be ruled out first
  // because they hold a "/" too: in "TEST 1:2/3" there is no path, in "TEST /mail/test -b Jam"
  // there is one, and the options start at word 2. A word that is no path is left to
  // parse_options.
  if (next < words.size() && !words[next].empty() && words[next][0] != '-' &&
      !same_text(words[next], "passthrough") && !is_address(words[next]) &&
      looks_like_path(words[next])) {
    path = words[next++];
  }

  // The defaults, then the line's own options.
  AreaSettings settings;
  if (kind == CatalogueAreaKind::kEcho || kind == CatalogueAreaKind::kLocal) {
    settings = echo_defaults_;
    // The first group that has defaults and holds the tag wins. Its settings replace the general
    // ones instead of being merged, as set_group already built them on top of those.
    for (const AreaGroup& group : groups_) {
      if (group.defaults && group_holds(group, words[0])) {
        settings = *group.defaults;
        break;
      }
    }
  } else if (kind == CatalogueAreaKind::kBad || kind == CatalogueAreaKind::kDupe) {
    // Bad and dupe areas take the general defaults but no group's; netmail areas get neither.
    settings = echo_defaults_;
  }
  if (!parse_options(words, next, place, &settings)) return;

  CatalogueEntry entry;
  entry.tag = words[0];
  entry.kind = kind;
  entry.defined_at = place;
  if (settings.description) entry.description = *settings.description;
  if (settings.keep_days) entry.purge.keep_days = *settings.keep_days;
  if (settings.max_messages) entry.purge.max_messages = *settings.max_messages;

  AreaBase base;
  // Passthrough goes before a path: where both are given, the path is ignored.
  if (settings.passthrough) {
    base.passthrough = true;
  } else if (path.empty()) {
    builder_.error(place, keyword + " " + words[0] + " has no base path (a path holds a \"/\"), "
                                                     "and is not passthrough");
    return;
  } else {
    // hpt's own choice where -b is missing (its documentation says Msg):
    // Squish, but *.MSG once an EchoAreaDefaults line without -b was read.
    base.letter = settings.letter != 0                    ? settings.letter
                  : kind == CatalogueAreaKind::kNet                ? 'S'
                  : echo_defaults_seen_ ? 'F' : 'S';
    // A relative path is taken in the directory of the file that holds the line, which need not be
    // the outermost one.
    if (!builder_.system_path(path, line.file->directory, &base.path, &base.unusable)) {
      // The area is still listed, with the path as written next to the reason in `unusable`.
      base.path = path;
    }
  }
  builder_.add_area(std::move(entry), base);
}

void FidoconfigReader::handle_statement(const std::string& keyword, const std::string& rest,
                                        const Line& line) {
  const ConfigPlace& place = line.place;
  auto words_of = [&](std::vector<std::string>* words) {
    std::string expanded;
    std::string problem;
    // Variables are put in before the line is split, so a value with blanks becomes several words
    // unless the line quotes it.
    if (!expand(rest, place, &expanded)) return false;
    if (!split_config_words(expanded, true, false, words, &problem)) {
      builder_.error(place, problem);
      return false;
    }
    return true;
  };
  std::vector<std::string> words;
  for (const AreaKeyword& area : kAreaKeywords) {
    if (same_text(keyword, area.keyword)) {
      if (words_of(&words)) read_area(area.kind, keyword, words, line);
      // Returns even when the words could not be had; the error has been reported by then.
      return;
    }
  }
  if (same_text(keyword, "set")) {
    // Without "=" the name is the whole rest and the value is empty, so "set X" still makes ifdef
    // X true.
    const size_t equals = rest.find('=');
    const std::string name = unquoted(rest.substr(0, equals));
    if (name.empty()) {
      builder_.error(place, "set names no variable");
      return;
    }
    const std::string raw = equals == std::string::npos ? std::string() : unquoted(rest.substr(equals + 1));
    const size_t quote = raw.find('`');
    // Looked for before expand, which would report the pair at once and leave the name unset.
    if (quote != std::string::npos && raw.find('`', quote + 1) != std::string::npos) {
      set_variable(name, {}, false);  // an error only where it is used
      return;
    }
    std::string value;
    // The value is expanded now, so a variable named in it that changes later does not change this
    // one.
    if (expand(raw, place, &value)) set_variable(name, value);
  } else if (same_text(keyword, "include")) {
    std::string expanded;
    if (!expand(rest, place, &expanded)) return;
    const std::string written = unquoted(expanded);
    std::string path;
    std::string problem;
    if (written.empty()) {
      builder_.error(place, "include names no file");
    } else if (!builder_.system_path(written, line.file->directory, &path, &problem)) {
      builder_.error(place, problem);
    } else {
      // The same reader goes on in the other file, so what is set there holds after the include
      // line too. The recursion ends because enter_file refuses loops and too deep nesting.
      read(path, line.file->directory, place);
    }
  } else if (same_text(keyword, "CommentChar")) {
    const std::string character = unquoted(rest);
    if (character.size() != 1) {
      builder_.error(place, "CommentChar takes one character");
      return;
    }
    // Holds from the next line on, in included files and in the rest of the files that include
    // this one.
    comment_char_ = character[0];
  } else if (same_text(keyword, "EchoAreaDefaults")) {
    echo_defaults_seen_ = true;
    // Cleared first, so a new line replaces the old defaults instead of adding to them, and OFF or
    // an empty line leaves none. Groups keep the copy they took earlier.
    echo_defaults_ = AreaSettings();
    if (!words_of(&words)) return;
    if (words.empty() || (words.size() == 1 && same_text(words[0], "OFF"))) return;
    parse_options(words, 0, place, &echo_defaults_);
  } else if (same_text(keyword, "AreaGroup") || same_text(keyword, "AreaGroupDefaults")) {
    if (words_of(&words)) set_group(words, same_text(keyword, "AreaGroupDefaults"), place);
  }
  // Every other keyword is hpt's business.
}

void FidoconfigReader::read(const std::string& path, const std::string& directory,
                            const ConfigPlace& from) {
  ConfigFile file;
  // When the file was not entered there is nothing to leave, and the builder has the error.
  if (!builder_.enter_file(path, directory, from, &file)) return;
  std::vector<Condition> conditions;
  for (size_t n = 0; n < file.lines.size(); ++n) {
    const Line line{{file.path, static_cast<int>(n + 1)}, &file};
    // Comments go before variables are put in, so a comment character inside a value cuts nothing
    // off.
    const std::string text = without_comment(file.lines[n]);
    size_t start = 0;
    while (start < text.size() && is_blank(text[start])) ++start;
    if (start == text.size()) continue;
    size_t end = start;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string keyword = text.substr(start, end - start);
    std::string rest = text.substr(end);
    while (!rest.empty() && is_blank(rest.back())) rest.pop_back();
    // Comes before the test for a skipped part: an if and its endif must be counted there too, or
    // the wrong endif would close the outer if.
    if (handle_condition(keyword, rest, line.place, &conditions)) continue;
    if (!conditions.empty() && !conditions.back().active) continue;
    handle_statement(keyword, rest, line);
  }
  // Conditions belong to one file and cannot be closed in another. Of several left open, only the
  // outermost is reported.
  if (!conditions.empty()) {
    builder_.error({file.path, conditions.front().line}, "this if has no endif");
  }
  builder_.leave_file();
}

}  // namespace

void read_fidoconfig(const std::string& path, const std::string& directory, const ConfigPlace& from,
                     CatalogueBuilder& builder) {
  // A new reader for each call, so no variables, defaults or groups pass from one top file to the
  // next.
  FidoconfigReader(builder).read(path, directory, from);
}

}  // namespace morvalen
