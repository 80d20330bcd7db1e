// SPDX-License-Identifier: MIT
// One NNTP command line taken apart: its verb in upper case and its
// arguments. RFC 3977 limits a command line to 512 octets with its CR LF
// and allows only printable US-ASCII words separated by blanks; anything
// else is told apart here so that the session answers it, never acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::nntpd {

inline constexpr size_t kMaxCommandLine = 512;  // octets, with CR LF

enum class LineProblem { none, empty, too_long, bad_bytes };

struct Command {
  std::string verb;               // upper case
  std::vector<std::string> args;  // as sent
  LineProblem problem = LineProblem::none;
};

// `line` without its LF (a CR before it is dropped here).
Command parse_command(std::string_view line);

// A range argument of OVER, HDR, LISTGROUP: "N", "N-" or "N-M".
struct Range {
  int64_t low = 0;
  int64_t high = 0;  // INT32_MAX for "N-"
};
bool parse_range(std::string_view text, Range* range);

// An article number (1 to 2^31-1) as the commands take it.
bool parse_article_number(std::string_view text, int32_t* number);

// A message-id argument: "<...>" of printable ASCII, at most 250 octets.
bool is_message_id(std::string_view text);

// RFC 3977 wildmat: "*" and "?" wildcards, comma-separated patterns, a
// pattern starting with "!" excluding what it matches; the last pattern
// that matches decides.
bool wildmat_matches(std::string_view pattern, std::string_view text);

}  // namespace morvalen::nntpd
