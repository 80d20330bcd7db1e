// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/command.h"

#include <charconv>
#include <climits>

namespace morvalen::nntpd {
namespace {

// Takes an NNTP command line apart and checks the argument forms that commands use: ranges,
// article numbers, message-ids and wildmat patterns. Splitting a line reports trouble through the
// command's problem field, whereas the argument parsers return false and leave their output
// untouched. Ranges and article numbers share one digit parser, and each pattern of a wildmat list
// goes through one wildcard matcher.
bool glob(std::string_view p, std::string_view t) {
  // Iterative matching with one backtrack point: linear-ish and no
  // recursion for a hostile pattern of many stars.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star first matches nothing; mark remembers where its share of the text ends.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "a*bc" against "abbc", "c" fails on the second "b", so the star takes the first "b" and
      // the rest fits.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool parse_number(std::string_view text, int64_t* value) {
  // Sixteen digits always fit into int64_t, so the conversion below cannot overflow and its result
  // needs no check.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), *value);
  return true;
}

}  // namespace

Command parse_command(std::string_view line) {
  Command command;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The 2 stands for CR LF: 510 characters pass, 511 do not.
  if (line.size() + 2 > kMaxCommandLine) {
    command.problem = LineProblem::too_long;
    return command;
  }
  for (char c : line) {
    // Where char is signed, bytes from 128 up would be negative and look like controls without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    // UTF-8 is allowed in arguments by RFC 3977; controls other than TAB are not.
    if ((u < 32 && c != '\t') || u == 127) {
      command.problem = LineProblem::bad_bytes;
      return command;
    }
  }
  size_t i = 0;
  std::vector<std::string> words;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > i) words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  if (words.empty()) {
    command.problem = LineProblem::empty;
    return command;
  }
  command.verb = words.front();
  for (char& c : command.verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (char c : command.verb) {
    // The verb is already stored at this point, so callers must look at problem before using it.
    if (static_cast<unsigned char>(c) >= 127) {
      command.problem = LineProblem::bad_bytes;
      return command;
    }
  }
  command.args.assign(words.begin() + 1, words.end());
  return command;
}

bool parse_range(std::string_view text, Range* range) {
  const size_t dash = text.find('-');
  int64_t low = 0, high = 0;
  // With no dash the position is npos and substr takes the whole text. "-5" fails here because its
  // first half is empty.
  if (!parse_number(text.substr(0, dash), &low)) return false;
  if (dash == std::string_view::npos) {
    high = low;
  } else if (dash + 1 == text.size()) {
    high = INT32_MAX;
  } else if (!parse_number(text.substr(dash + 1), &high)) {
    return false;
  }
  // Written only after both halves parsed. The order is not checked: "9-5" gives low 9 and high 5.
  range->low = low;
  range->high = high;
  return true;
}

bool parse_article_number(std::string_view text, int32_t* number) {
  int64_t value = 0;
  if (!parse_number(text, &value) || value < 1 || value > INT32_MAX) return false;
  *number = static_cast<int32_t>(value);
  return true;
}

bool is_message_id(std::string_view text) {
  if (text.size() < 3 || text.size() > 250 || text.front() != '<' || text.back() != '>') return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
  }
  return true;
}

bool wildmat_matches(std::string_view pattern, std::string_view text) {
  bool result = false;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t comma = pattern.find(',', start);
    if (comma == std::string_view::npos) comma = pattern.size();
    std::string_view one = pattern.substr(start, comma - start);
    const bool negated = !one.empty() && one.front() == '!';
    if (negated) one.remove_prefix(1);
    // Later matches overwrite earlier ones, so "fido.*,!*.net" rejects "fido.net" while the
    // reverse order accepts it.
    if (glob(one, text)) result = !negated;
    start = comma + 1;
  }
  return result;
}

}  // namespace morvalen::nntpd
