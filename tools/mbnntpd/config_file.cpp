// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/config_file.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "msgbase/core/charset.h"
#include "msgbase/areas/config/area_catalogue.h"
#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/net_address.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "tools/common/mime.h"

namespace morvalen::nntpd {
namespace {

// Turns the server's configuration text into an NntpdConfig and looks up groups and users in the
// result. load_config_file reads the bytes for parse_config, which splits each line into words and
// hands them to one Parser. The Parser fills a fresh NntpdConfig that replaces the caller's only
// after finish() succeeds, so a failed load changes nothing. Lines take effect in order: one that
// adjusts a newsgroup must follow the line that created it. Checks that need the whole file wait
// for finish().
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Changes ASCII letters only. GROUPS builds newsgroup names from area tags with it; a tag with
// bytes above 127 keeps them and is then turned down by is_valid_newsgroup.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Ignores the case of ASCII letters. Newsgroup names are compared this way, logins are not.
bool same_name(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// A tosser's area description as LIST NEWSGROUPS may send it (UTF-8, one
// line): control characters become blanks, and bytes of another charset,
// which the configuration does not name, become '?'.
std::string shown_description(std::string_view text) {
  std::string out(text);
  // Decided once for the whole text, before any byte changes: one invalid sequence turns every
  // byte from 128 up into '?'.
  const bool utf8 = common::is_utf8(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // These values never occur inside a multi-byte UTF-8 character, so replacing them in place
    // cannot split one.
    if (u < 32 || u == 127) {
      c = ' ';
    } else if (u >= 128 && !utf8) {
      c = '?';
    }
  }
  return out;
}

// Of a tosser's configuration that cannot be read, the first errors.
constexpr size_t kErrorsShown = 3;

// "E, F, H, J or S": the type letters the format catalog knows.
std::string type_letters() {
  std::string text;
  const std::vector<MessageFormat>& formats = message_formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    // With five formats, i = 1 to 3 put ", " before the letter and i = 4 puts " or ".
    if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += formats[i].letter;
  }
  return text;
}

// Takes the whole text or nothing: "10x" stops before the end, and an empty text, a leading blank
// or "+", or a number too big for 64 bits is refused as well. *value is written only on success,
// so a caller's default survives.
bool parse_int(std::string_view text, int64_t low, int64_t high, int64_t* value) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *value = v;
  return true;
}

// Leaves *value alone when the word is neither, which utf8_option relies on when it tries one
// reading after another.
bool parse_yes_no(std::string_view text, bool* value) {
  const std::string word = upper(text);
  if (word == "YES") {
    *value = true;
  } else if (word == "NO") {
    *value = false;
  } else {
    return false;
  }
  return true;
}

// A newsgroup name a newsreader can select and a wildmat cannot mistake:
// printable ASCII without blanks, wildmat characters or commas.
bool is_valid_newsgroup(std::string_view name) {
  // The test for empty must come first, since front() and back() need at least one character.
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("*?[]\\!,:").find(c) == std::string_view::npos;
  });
}

// The 64 characters of crypt's base-64.
bool is_crypt_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// Whether a USER password is a crypt(3) hash this system can check; else
// why not. A password in the clear must never stand in the configuration,
// and a hash crypt(3) cannot check would fail every login with nothing said.
bool check_crypt_hash(std::string_view hash, std::string* why) {
  const std::string fix = " (make a hash with mbnntpd --hash-password)";
  // A second "$" marks the method field, as in "$6$...". A clear password such as "$ecret" has
  // none, falls through to the DES test and fails there, because "$" is not in its alphabet.
  if (hash.size() >= 4 && hash[0] == '$' && hash.find('$', 1) != std::string_view::npos) {
    if (platform::crypt_knows_method(std::string(hash))) return true;
    *why = "is a hash of a method crypt(3) on this system does not know" + fix;
    return false;
  }
  // Traditional DES: 2 characters of salt and 11 of hash, 13 in all. The
  // hash is 64 bits in 66, so its last character is one of 16; a
  // 13-character password in the clear fails this three times in four.
  static constexpr std::string_view kCrypt64 = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Eleven characters of 6 bits hold 66 bits for a 64-bit hash, so the last character's two low
  // bits are zero and its index is a multiple of 4. A final "2" (index 4) passes, a final "3"
  // (index 5) does not. The length and alphabet are tested first, so back() has a character and
  // find() always succeeds.
  const bool des = hash.size() == 13 && std::all_of(hash.begin(), hash.end(), is_crypt_character) &&
                   kCrypt64.find(hash.back()) % 4 == 0;
  if (!des) {
    *why = "is not a crypt(3) hash" + fix;
    return false;
  }
  // The form is right, but a system whose crypt(3) lacks DES could never match it, so it gets a
  // message of its own.
  if (!platform::crypt_knows_method(std::string(hash))) {
    *why = "looks like a traditional DES hash, which crypt(3) on this system does not check" + fix;
    return false;
  }
  return true;
}

bool parse_listen(std::string_view text, std::string* listen) {
  if (text.empty()) return false;
  // The last colon separates the port, so "[::1]:119" gives the host "[::1]" and port 119. A colon
  // in first place is refused, which keeps `host` non-empty for front() and back() below.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  int64_t port = 0;
  if (!parse_int(text.substr(colon + 1), 0, 65535, &port)) return false;
  std::string_view host = text.substr(0, colon);
  // Catches a bracket left open, as in "[::1:119", where the host would be "[::1".
  if (host.front() == '[' && host.back() != ']') return false;
  *listen = std::string(text);
  return true;
}

// Holds the state of one parse. The caller sets the line number, passes that line's words to
// line(), and calls finish() once after the last line. Methods that can fail return false with
// error_ already set, so the parse must stop there. The source name and the config are borrowed
// and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view source, NntpdConfig* config) : source_(source), config_(config) {}

  // `words` must not be empty; parse_config skips blank lines. A single-valued setting given again
  // replaces the earlier one, while LISTEN, GROUP, GROUPS and USER add entries and refuse
  // duplicates. After false the config may be partly filled, which is harmless because
  // parse_config discards it.
  bool line(const std::vector<std::string>& words) {
    const std::string keyword = upper(words[0]);
    const size_t n = words.size();
    if (keyword == "LISTEN") {
      ListenConfig listen;
      // The word count is tested first because the later operands index into `words`; parse_listen
      // fills in the address as a side effect of the test.
      if ((n != 2 && n != 3) || !parse_listen(words[1], &listen.address) || (n == 3 && upper(words[2]) != "TLS")) {
        return fail("LISTEN takes ADDRESS:PORT and optionally TLS");
      }
      listen.tls = n == 3;
      // Only the address text is compared, so the same ADDRESS:PORT once with TLS and once without
      // is a duplicate too.
      for (const ListenConfig& other : config_->listens) {
        if (other.address == listen.address) return fail("LISTEN " + listen.address + " is given twice");
      }
      config_->listens.push_back(listen);
    } else if (keyword == "MAXCLIENTS") {
      if (!number(words, 1, 10000, &config_->max_clients)) return fail("MAXCLIENTS takes a number from 1 to 10000");
    } else if (keyword == "MAXPERADDRESS") {
      if (!number(words, 1, 10000, &config_->max_per_address)) {
        return fail("MAXPERADDRESS takes a number from 1 to 10000");
      }
    } else if (keyword == "IDLETIMEOUT") {
      if (!number(words, 1, 86400, &config_->idle_seconds)) return fail("IDLETIMEOUT takes seconds from 1 to 86400");
    } else if (keyword == "COMMANDTIMEOUT") {
      if (!number(words, 1, 3600, &config_->command_seconds)) {
        return fail("COMMANDTIMEOUT takes seconds from 1 to 3600");
      }
    } else if (keyword == "WRITETIMEOUT") {
      if (!number(words, 1, 3600, &config_->write_seconds)) return fail("WRITETIMEOUT takes seconds from 1 to 3600");
    } else if (keyword == "TLSCERT" || keyword == "TLSKEY" || keyword == "TLSCHAIN") {
      if (n != 2 || words[1].empty()) return fail(keyword + " takes a path");
      // The conditional yields a reference to one of three config fields, so the assignment below
      // writes straight into the config.
      std::string& path = keyword == "TLSCERT" ? config_->tls_cert
                          : keyword == "TLSKEY" ? config_->tls_key
                                                : config_->tls_chain;
      path = words[1];
    } else if (keyword == "PLAINAUTH") {
      // A wrong number of words gives an empty value, which matches none of the choices and ends
      // in the error.
      const std::string value = n == 2 ? upper(words[1]) : "";
      if (value == "NO") {
        config_->plain_auth = PlainAuth::no;
      } else if (value == "LOOPBACK") {
        config_->plain_auth = PlainAuth::loopback;
      } else if (value == "YES") {
        config_->plain_auth = PlainAuth::yes;
      } else {
        return fail("PLAINAUTH takes NO, LOOPBACK or YES");
      }
    } else if (keyword == "MAXARTICLE") {
      int64_t v = 0;
      // The upper bound, 1 shifted left by 30, is the 1073741824 named in the message.
      if (n != 2 || !parse_int(words[1], 1024, int64_t{1} << 30, &v)) return fail("MAXARTICLE takes bytes from 1024 to 1073741824");
      config_->max_article_bytes = v;
    } else if (keyword == "READLOGIN") {
      if (n != 2 || !parse_yes_no(words[1], &config_->read_login)) return fail("READLOGIN takes YES or NO");
    } else if (keyword == "SYSLOG") {
      if (n != 2 || !parse_yes_no(words[1], &config_->syslog)) return fail("SYSLOG takes YES or NO");
    } else if (keyword == "LOGFILE") {
      if (n != 2 || words[1].empty()) return fail("LOGFILE takes a path");
      config_->log_file = words[1];
    } else if (keyword == "SERIALFILE") {
      if (n != 2 || words[1].empty()) return fail("SERIALFILE takes a path");
      config_->serial_file = words[1];
    } else if (keyword == "GROUP") {
      return group(words);
    } else if (keyword == "GROUPS") {
      return groups_from(words);
    } else if (keyword == "CHARSET") {
      if (n != 3) return fail("CHARSET takes a newsgroup and a charset name");
      GroupConfig* g = configured_group(words[1]);
      // Both calls set the error themselves, so nothing is added here.
      return g != nullptr && set_charset(g, words[2]);
    } else if (keyword == "UTF8") {
      // The two-word form may stand anywhere in the file, since finish() applies it after the last
      // line. The three-word form changes one group, which must already exist.
      if (n == 2) {
        // The rule for posts in every group that sets none of its own.
        if (!parse_utf8_posts(words[1], &default_utf8_posts_)) return fail("UTF8 takes STORE or REFUSE");
        return true;
      }
      if (n != 3) return fail("UTF8 takes STORE or REFUSE, or a newsgroup and YES, NO, STORE or REFUSE");
      GroupConfig* g = configured_group(words[1]);
      if (g == nullptr) return false;
      if (!utf8_option(words[2], g)) return fail("UTF8 takes a newsgroup and YES, NO, STORE or REFUSE");
    } else if (keyword == "READONLY") {
      if (n != 3) return fail("READONLY takes a newsgroup and YES or NO");
      GroupConfig* g = configured_group(words[1]);
      if (g == nullptr) return false;
      // Writes over whatever the GROUP or GROUPS line decided, including the read-only state
      // GROUPS gives to bad and dupe areas.
      if (!parse_yes_no(words[2], &g->read_only)) return fail("READONLY takes a newsgroup and YES or NO");
    } else if (keyword == "USER") {
      return user(words);
    } else {
      return fail("unknown keyword " + words[0]);
    }
    return true;
  }

  bool finish() {
    // Without a UTF8 line a post is refused rather than stored as UTF-8:
    // a configuration written before the server could store UTF-8 does not
    // start doing so behind its sysop's back. The sample configuration
    // says UTF8 STORE.
    for (GroupConfig& g : config_->groups) {
      // `unset` marks a group without a rule of its own. With a general UTF8 STORE, a group that
      // says REFUSE keeps it and the others become STORE.
      if (g.utf8_posts == Utf8Posts::unset) {
        g.utf8_posts = default_utf8_posts_ == Utf8Posts::unset ? Utf8Posts::refuse : default_utf8_posts_;
      }
    }
    const bool any_tls = std::any_of(config_->listens.begin(), config_->listens.end(),
                                     [](const ListenConfig& l) { return l.tls; });
    // Together with the next check this ensures that any TLS listener has both files: the first
    // demands a certificate, the second a key to go with it.
    if ((any_tls || !config_->tls_key.empty() || !config_->tls_chain.empty()) && config_->tls_cert.empty()) {
      line_number_ = 0;
      return fail_whole(any_tls ? "LISTEN ... TLS needs TLSCERT and TLSKEY" : "TLSKEY or TLSCHAIN without TLSCERT");
    }
    if (!config_->tls_cert.empty() && config_->tls_key.empty()) return fail_whole("TLSCERT without TLSKEY");
    // Users may name groups only once all groups are known, wherever the
    // USER line stands.
    for (const UserConfig& u : config_->users) {
      for (const std::string& name : u.groups) {
        if (name != "*" && find_group(*config_, name) == nullptr) {
          // user_lines_ runs parallel to config_->users, so the user's position in the vector
          // finds its line. Without this step the error would name the last line read instead of
          // the USER line.
          line_number_ = user_lines_[&u - config_->users.data()];
          return fail("USER " + u.login + " names the unknown newsgroup " + name);
        }
      }
    }
    return true;
  }

  // Call before line(): errors, warnings and the remembered places of groups and users all take
  // the number from here.
  void set_line(int number) { line_number_ = number; }
  const std::string& error() const { return error_; }

 private:
  bool group(const std::vector<std::string>& words) {
    // Six words are the keyword and its five required values. group_settings reads words[4] and
    // words[5] unchecked and depends on this.
    if (words.size() < 6) {
      return fail("GROUP takes NEWSGROUP AREA-ID ECHO|NET AKA \"ORIGIN\" [CHARSET NAME] [UTF8 YES|NO|STORE|REFUSE] "
                  "[READONLY YES|NO]");
    }
    GroupConfig g;
    g.newsgroup = words[1];
    if (!is_valid_newsgroup(g.newsgroup)) return fail("invalid newsgroup name " + g.newsgroup);
    g.area_id = words[2];
    // An identifier is a type letter and a path, so a single character cannot be one; a null
    // format means the letter is unknown.
    if (g.area_id.size() < 2 || format_of_area(g.area_id) == nullptr) {
      return fail("invalid area identifier " + g.area_id + " (a type letter " + type_letters() +
                  " and the base's path)");
    }
    const std::string kind = upper(words[3]);
    if (kind != "ECHO" && kind != "NET") return fail("the kind of group is ECHO or NET, not " + words[3]);
    g.echomail = kind == "ECHO";
    // Optional, so that "READONLY NO" differs from no READONLY at all. GROUP treats both as
    // writable; GROUPS needs the difference for bad and dupe areas.
    std::optional<bool> read_only;
    if (!group_settings(words, 4, "GROUP", &g, &read_only)) return false;
    g.read_only = read_only.value_or(false);
    return add_group(std::move(g), place_here());
  }

  // GROUPS MASKS FROM FILE [KIND] AKA "ORIGIN" [options]: a group for every
  // area of a tosser's configuration whose tag a mask matches.
  bool groups_from(const std::vector<std::string>& words) {
    const char* usage =
        "GROUPS takes MASKS FROM FILE [fidoconfig|crashmail|areasbbs|squish] AKA \"ORIGIN\" [CHARSET NAME] "
        "[UTF8 YES|NO|STORE|REFUSE] [READONLY YES|NO]";
    // Six words are enough without KIND. The test for an empty file name also protects
    // relative_to_source, which looks at the path's first character.
    if (words.size() < 6 || upper(words[2]) != "FROM" || words[3].empty()) return fail(usage);
    std::vector<std::string> masks, exclusions;
    if (!split_masks(words[1], &masks, &exclusions)) {
      return fail("GROUPS takes masks of area tags (RU.*,FIDO.*,!*.LOCAL), not " + words[1]);
    }
    CatalogueOptions options;
    options.path = relative_to_source(words[3]);
    size_t next = 4;
    // KIND may be left out: when words[4] is no kind it is the AKA, and `next` stays 4.
    if (parse_config_kind(words[4], &options.kind)) ++next;
    GroupConfig defaults;
    std::optional<bool> read_only;
    // Counts again now that KIND is known. "GROUPS RU.* FROM areas.cfg squish 2:5020/1" has six
    // words and passes the first test, but with `next` at 5 it needs seven: the origin is missing.
    if (words.size() < next + 2) return fail(usage);
    // The settings are read once into `defaults` and copied for each area. Doing this before
    // loading the catalogue reports a bad option without reading the other file.
    if (!group_settings(words, next, "GROUPS", &defaults, &read_only)) return false;
    const AreaCatalogue* catalogue = catalogue_of(options);
    if (catalogue == nullptr) return false;
    const std::string here = place_here();
    size_t matched = 0;
    for (const CatalogueEntry& area : catalogue->entries()) {
      if (!matches(masks, exclusions, area.tag)) continue;
      // Counted before the area can be left out, so the warning after the loop appears only when
      // no tag matched, not when matching areas were unusable.
      ++matched;
      const std::string where = "the tag " + area.tag + " at " + area.defined_at.text();
      const std::string newsgroup = lower(area.tag);
      // An area without a base, or whose tag makes no newsgroup name, costs a warning and is
      // skipped; the rest of the line still takes effect.
      if (!area.has_base()) {
        warn("GROUPS: " + where + " left out: " + area.no_base_reason());
        continue;
      }
      if (!is_valid_newsgroup(newsgroup)) {
        warn("GROUPS: " + where + " left out: " + newsgroup + " cannot be a newsgroup name");
        continue;
      }
      GroupConfig g = defaults;
      g.newsgroup = newsgroup;
      g.area_id = area.area_id;
      // Everything but netmail counts as echomail, bad and dupe areas included.
      g.echomail = area.kind != CatalogueAreaKind::kNet;
      g.description = shown_description(area.description);
      // Mail in a bad or dupe area goes nowhere: a post there would never
      // leave this system.
      const bool dead_end = area.kind == CatalogueAreaKind::kBad || area.kind == CatalogueAreaKind::kDupe;
      // An explicit READONLY decides for all areas of the line, so READONLY NO opens even bad and
      // dupe areas to posts. Without it only those two kinds are read-only.
      g.read_only = read_only.value_or(dead_end);
      // Unlike the cases above, a taken name ends the whole load. Tags that differ only in letter
      // case collide here, as does a tag already set up by a GROUP line.
      if (!add_group(std::move(g), here + " (" + where + ")")) return false;
    }
    if (matched == 0) warn("GROUPS: no area of " + catalogue->config_path() + " matches " + words[1]);
    return true;
  }

  // AKA "ORIGIN" [CHARSET NAME] [UTF8 ...] [READONLY YES|NO] from
  // words[first] on, for GROUP and GROUPS alike.
  bool group_settings(const std::vector<std::string>& words, size_t first, const std::string& keyword,
                      GroupConfig* g, std::optional<bool>* read_only) {
    NetAddress aka;
    // The caller must have checked that words[first] and words[first + 1] exist. A zone of 0 is
    // refused, so the AKA has to name its zone.
    if (!parse_address(words[first], NetAddress{}, &aka) || aka.zone == 0) {
      return fail("invalid address " + words[first]);
    }
    g->aka = words[first];
    g->origin = words[first + 1];
    // Set before the options are read, so that a CHARSET option can replace it.
    g->charset = kDefaultCharset;
    // Options come as pairs of name and value; an odd word at the end is reported as lacking its
    // value. An option given twice keeps the last value.
    for (size_t i = first + 2; i < words.size(); i += 2) {
      const std::string option = upper(words[i]);
      if (i + 1 >= words.size()) return fail(words[i] + " needs a value");
      if (option == "CHARSET") {
        if (!set_charset(g, words[i + 1])) return false;
      } else if (option == "UTF8") {
        if (!utf8_option(words[i + 1], g)) return fail("UTF8 takes YES, NO, STORE or REFUSE");
      } else if (option == "READONLY") {
        bool value = false;
        if (!parse_yes_no(words[i + 1], &value)) return fail("READONLY takes YES or NO");
        *read_only = value;
      } else {
        return fail("unknown " + keyword + " option " + words[i]);
      }
    }
    return true;
  }

  // Adds a group unless its name is taken; `place` says where it was
  // configured, for the error that names both.
  bool add_group(GroupConfig g, std::string place) {
    for (size_t i = 0; i < config_->groups.size(); ++i) {
      if (same_name(config_->groups[i].newsgroup, g.newsgroup)) {
        // Sets error_ directly instead of through fail(), because `place` may also name the tag
        // and its line in the tosser's file.
        error_ = place + ": newsgroup " + g.newsgroup + " is configured twice (first at " + group_places_[i] + ")";
        return false;
      }
    }
    // Both vectors must grow together: group_places_[i] belongs to config_->groups[i].
    config_->groups.push_back(std::move(g));
    group_places_.push_back(std::move(place));
    return true;
  }

  // The catalogue of a tosser's configuration, read once however many
  // GROUPS lines name it; null (and the error) when it cannot be read.
  const AreaCatalogue* catalogue_of(const CatalogueOptions& options) {
    // The kind is part of the key, as the same file may be read as another kind. A newsgroup
    // line's words cannot contain LF, which makes it a clear separator.
    const std::string key = std::string(config_kind_name(options.kind)) + '\n' + options.path;
    for (const auto& [loaded_key, catalogue] : catalogues_) {
      if (loaded_key == key) return catalogue.get();
    }
    auto catalogue = std::make_unique<AreaCatalogue>();
    if (!catalogue->load(options)) {
      const std::vector<ConfigProblem>& errors = catalogue->errors();
      std::string text = "GROUPS cannot read the areas of " + options.path;
      // Five errors, for example, show the first three and then "(and 2 more)".
      for (size_t i = 0; i < errors.size() && i < kErrorsShown; ++i) text += (i == 0 ? ": " : "; ") + errors[i].text();
      if (errors.size() > kErrorsShown) text += " (and " + std::to_string(errors.size() - kErrorsShown) + " more)";
      fail(text);
      return nullptr;
    }
    // An area without a base is said where a GROUPS line takes it (and
    // not at all when none does); the tosser's other warnings once here.
    for (const ConfigProblem& warning : catalogue->warnings()) {
      // Added while the catalogue loads, so these warnings carry the line of the first GROUPS that
      // names it and are not repeated for later ones.
      if (!about_an_area_without_base(*catalogue, warning)) warn(warning.text());
    }
    catalogues_.emplace_back(key, std::move(catalogue));
    // The pointer stays good while catalogues_ grows, because the vector moves the unique_ptr and
    // not the catalogue it owns.
    return catalogues_.back().second.get();
  }

  static bool about_an_area_without_base(const AreaCatalogue& catalogue, const ConfigProblem& warning) {
    // A warning is tied to an area by file, line and a message that starts with its tag. The added
    // blank keeps the tag "RU.A" from claiming a warning about "RU.AB".
    return std::any_of(catalogue.entries().begin(), catalogue.entries().end(), [&](const CatalogueEntry& area) {
      return !area.has_base() && area.defined_at.file == warning.place.file &&
             area.defined_at.line == warning.place.line && warning.message.starts_with(area.tag + " ");
    });
  }

  // "RU.*,FIDO.*,!*.LOCAL": the masks an area's tag must match one of, and
  // those (after "!") it must match none of.
  static bool split_masks(const std::string& list, std::vector<std::string>* masks,
                          std::vector<std::string>* exclusions) {
    size_t start = 0;
    // "<=" gives a trailing comma one more, empty piece, which is refused below. For
    // "RU.*,!*.LOCAL" (13 characters) the pieces start at 0 and 5; then `start` is 14 and the loop
    // ends.
    while (start <= list.size()) {
      const size_t comma = std::min(list.find(',', start), list.size());
      std::string mask = list.substr(start, comma - start);
      start = comma + 1;
      const bool excluded = !mask.empty() && mask.front() == '!';
      if (excluded) mask.erase(0, 1);
      // Tested after the "!" is removed, so a lone "!" is refused like an empty mask.
      if (mask.empty()) return false;
      (excluded ? exclusions : masks)->push_back(std::move(mask));
    }
    // A list of exclusions alone would select nothing, so at least one plain mask is required.
    return !masks->empty();
  }

  static bool matches(const std::vector<std::string>& masks, const std::vector<std::string>& exclusions,
                      const std::string& tag) {
    // An exclusion wins wherever it stands in the list; the order of the masks makes no
    // difference.
    const auto matching = [&](const std::string& mask) { return tag_matches(mask, tag); };
    return std::any_of(masks.begin(), masks.end(), matching) &&
           std::none_of(exclusions.begin(), exclusions.end(), matching);
  }

  // A relative FROM path is taken in the directory of this configuration,
  // as the tosser's own configuration takes its includes.
  std::string relative_to_source(const std::string& path) const {
    // `path` must not be empty. With the source "/etc/news/server.conf", "areas.cfg" becomes
    // "/etc/news/areas.cfg"; a source without a slash leaves the path relative to the working
    // directory.
    if (path.front() == '/') return path;
    const size_t slash = source_.rfind('/');
    if (slash == std::string_view::npos) return path;
    return std::string(source_.substr(0, slash + 1)) + path;
  }

  std::string place_here() const { return std::string(source_) + ":" + std::to_string(line_number_); }

  // Warnings are stored in the config being built, so they reach the caller only when the whole
  // parse succeeds.
  void warn(const std::string& what) { config_->warnings.push_back(place_here() + ": " + what); }

  bool user(const std::vector<std::string>& words) {
    if (words.size() != 5 && words.size() != 6) return fail("USER takes LOGIN \"REAL NAME\" CRYPT-HASH GROUPS [READONLY]");
    UserConfig u;
    u.login = words[1];
    // A quoted word can be empty or contain blanks, so both have to be ruled out here.
    if (u.login.empty() || u.login.find_first_of(" \t") != std::string::npos) return fail("invalid login");
    if (find_user(*config_, u.login) != nullptr) return fail("user " + u.login + " is configured twice");
    u.real_name = words[2];
    if (u.real_name.empty() || u.real_name.size() > 35) return fail("the real name of " + u.login + " must have 1 to 35 characters");
    // The hash itself is never repeated in an error: it is a secret too.
    std::string why;
    if (!check_crypt_hash(words[3], &why)) return fail("the password of " + u.login + " " + why);
    u.password_hash = words[3];
    size_t start = 0;
    const std::string& list = words[4];
    // The same splitting as in split_masks: a doubled or trailing comma, or an empty list, yields
    // an empty name and is refused. Whether the names exist is checked in finish(), since groups
    // may follow further down.
    while (start <= list.size()) {
      const size_t comma = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, comma - start);
      if (name.empty()) return fail("empty newsgroup in the list of " + u.login);
      u.groups.push_back(name);
      start = comma + 1;
    }
    if (words.size() == 6) {
      if (upper(words[5]) != "READONLY") return fail("unknown USER option " + words[5]);
      u.may_post = false;
    }
    // Recorded in step with the push below, because finish() finds the line by the user's index.
    user_lines_.push_back(line_number_);
    config_->users.push_back(std::move(u));
    return true;
  }

  // Leaves *value alone on failure. The cast to int loses nothing, as the highest limit passed in
  // is 86400.
  static bool number(const std::vector<std::string>& words, int64_t low, int64_t high, int* value) {
    int64_t v = 0;
    if (words.size() != 2 || !parse_int(words[1], low, high, &v)) return false;
    *value = static_cast<int>(v);
    return true;
  }

  // Never yields `unset`, so finish() can take that value to mean that no line set a rule.
  static bool parse_utf8_posts(std::string_view word, Utf8Posts* value) {
    const std::string w = upper(word);
    if (w == "STORE") {
      *value = Utf8Posts::store;
    } else if (w == "REFUSE") {
      *value = Utf8Posts::refuse;
    } else {
      return false;
    }
    return true;
  }

  // UTF8 YES|NO: how articles are sent; UTF8 STORE|REFUSE: what a post
  // gets that the group's charset cannot hold.
  static bool utf8_option(std::string_view word, GroupConfig* g) {
    // The two pairs of words share none and set different fields, so one group can have both, for
    // example UTF8 YES and UTF8 STORE as two options.
    return parse_utf8_posts(word, &g->utf8_posts) || parse_yes_no(word, &g->utf8);
  }

  bool set_charset(GroupConfig* g, const std::string& name) {
    Charset charset;
    if (!find_charset(name, &charset)) return fail("unknown charset " + name);
    // Stores the charset's own chrs_name where it has one, so different spellings of a charset end
    // up as one name; otherwise the name stays as given.
    g->charset = charset.chrs_name.empty() ? name : charset.chrs_name;
    return true;
  }

  // Sets the error when nothing is found. The pointer leads into config_->groups, so it must be
  // used before another group is added, which may move them all.
  GroupConfig* configured_group(const std::string& name) {
    for (GroupConfig& g : config_->groups) {
      if (same_name(g.newsgroup, name)) return &g;
    }
    fail("newsgroup " + name + " is not configured (yet)");
    return nullptr;
  }

  // Returns false so that callers can report and leave with one `return fail(...)`.
  bool fail(const std::string& what) {
    error_ = std::string(source_) + ":" + std::to_string(line_number_) + ": " + what;
    return false;
  }
  // A fault of the whole file rather than of one line.
  bool fail_whole(const std::string& what) {
    error_ = std::string(source_) + ": " + what;
    return false;
  }

  std::string_view source_;
  NntpdConfig* config_;
  int line_number_ = 0;
  // Same length and order as config_->users.
  std::vector<int> user_lines_;
  std::vector<std::string> group_places_;  // where each of config_->groups was configured
  std::vector<std::pair<std::string, std::unique_ptr<AreaCatalogue>>> catalogues_;  // by kind and path
  Utf8Posts default_utf8_posts_ = Utf8Posts::unset;
  std::string error_;
};

}  // namespace

// Splits one line into words: `GROUP a "b c" ; note` gives GROUP, a and b c. A ";" starts a
// comment only where a word could begin, so "a;b" stays one word. On an unclosed quote it returns
// false, and `words` holds those found before it.
bool split_config_words(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // CR counts as a blank, so files with CR LF line ends read the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == ';') {
      break;
    } else if (c == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        *error = "unclosed quote";
        return false;
      }
      // There is no escape for a quote inside quotes. "" gives an empty word, which still counts
      // and keeps the following words in their places.
      words->emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // A quote in the middle of a word has no special meaning: a"b c" splits at the blank into
      // a"b and c".
      const size_t end = std::min(line.find_first_of(" \t\r", i), line.size());
      words->emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

bool parse_config(std::string_view text, std::string_view source_name, NntpdConfig* config, std::string* error) {
  NntpdConfig parsed;
  Parser parser(source_name, &parsed);
  int number = 0;
  size_t start = 0;
  // A last line without LF is still read, and an empty text goes straight to finish(). Blank lines
  // and comments are counted, so the numbers in messages match the file.
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    parser.set_line(number);
    std::vector<std::string> words;
    std::string word_error;
    if (!split_config_words(line, &words, &word_error)) {
      *error = std::string(source_name) + ":" + std::to_string(number) + ": " + word_error;
      return false;
    }
    if (words.empty()) continue;
    if (!parser.line(words)) {
      *error = parser.error();
      return false;
    }
  }
  // Must run even when every line passed: it fills in the UTF8 rule and checks the TLS files and
  // the groups users name.
  if (!parser.finish()) {
    *error = parser.error();
    return false;
  }
  *config = std::move(parsed);
  return true;
}

bool load_config_file(const std::string& path, NntpdConfig* config, std::string* error) {
  platform::Handle handle = platform::kNoHandle;
  if (platform::open_file(path, platform::kAccessRead | platform::kShareDenyNone, &handle) != 0) {
    *error = "cannot open the configuration " + path;
    return false;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    uint32_t got = 0;
    if (platform::read_file(handle, buffer, sizeof buffer, &got) != 0) {
      platform::close_file(handle);
      *error = "cannot read the configuration " + path;
      return false;
    }
    if (got == 0) break;
    text.append(buffer, got);
    // Checked after each block, so at most 8192 bytes beyond the limit are ever held, even if the
    // path names something that never ends.
    if (text.size() > (16u << 20)) {
      platform::close_file(handle);
      *error = path + ": the configuration is larger than 16 MiB";
      return false;
    }
  }
  platform::close_file(handle);
  return parse_config(text, path, config, error);
}

// Ignores letter case. The result points into `config` and is null when no group has the name; it
// lasts only as long as config.groups stays unchanged.
const GroupConfig* find_group(const NntpdConfig& config, std::string_view newsgroup) {
  for (const GroupConfig& g : config.groups) {
    if (same_name(g.newsgroup, newsgroup)) return &g;
  }
  return nullptr;
}

// Logins must match exactly, letter case included, so "Eva" and "eva" can be two users.
const UserConfig* find_user(const NntpdConfig& config, std::string_view login) {
  for (const UserConfig& u : config.users) {
    if (u.login == login) return &u;
  }
  return nullptr;
}

// Without a user the answer is no, so a caller that lets anonymous readers in has to decide that
// before asking. "*" in the user's list stands for every group; other entries are compared in any
// letter case, not as wildcards.
bool user_may_read(const UserConfig* user, const GroupConfig& group) {
  if (user == nullptr) return false;
  return std::any_of(user->groups.begin(), user->groups.end(),
                     [&](const std::string& name) { return name == "*" || same_name(name, group.newsgroup); });
}

}  // namespace morvalen::nntpd
