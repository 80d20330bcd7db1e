// SPDX-License-Identifier: MIT
// Reading the news server's configuration file: one keyword per line,
// keywords in any letter case, words separated by blanks, "double quotes"
// around a word that holds blanks, ';' starting a comment (at the start of
// a line or after a blank, outside quotes). Every error names the line.
//
// GROUPS lines take groups from a tosser's configuration (read with the
// area catalogue, msgbase/areas/config/area_catalogue.h) while the file is
// parsed: rereading this file rereads those too, and a tosser's file that
// cannot be read fails the parse like a line of this one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/mbnntpd/nntpd_config.h"

namespace morvalen::nntpd {

// The words of one line; false (and `error`) for an unclosed quote.
bool split_config_words(std::string_view line, std::vector<std::string>* words, std::string* error);

// Parses the text of a configuration. On an error returns false and sets
// `error` to "NAME:LINE: what is wrong" (NAME is `source_name`, the file's
// path: a relative path of a GROUPS line is taken in its directory); never
// quotes a password hash. What was left out without failing is in
// config->warnings.
bool parse_config(std::string_view text, std::string_view source_name, NntpdConfig* config,
                  std::string* error);

// Reads and parses the file at `path`.
bool load_config_file(const std::string& path, NntpdConfig* config, std::string* error);

// The group configured under `newsgroup` (letter case ignored), or null.
const GroupConfig* find_group(const NntpdConfig& config, std::string_view newsgroup);
const UserConfig* find_user(const NntpdConfig& config, std::string_view login);

// Whether `user` (null: nobody logged in) may read, or post to, `group`.
bool user_may_read(const UserConfig* user, const GroupConfig& group);

}  // namespace morvalen::nntpd
