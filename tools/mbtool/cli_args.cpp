// SPDX-License-Identifier: MIT
#include "tools/mbtool/cli_args.h"

#include <cstdint>
#include <limits>

namespace morvalen::mbtool {

// Sorts a command's words into flags, options with values and positionals, going by the names in
// KnownOptions, and throws UsageError for anything that does not fit. Repeated options keep all
// their values in order: value() gives the last, values() the whole list. Counts of positionals
// are not checked while parsing, so a command calls expect_positionals() afterwards.
ParsedArgs ParsedArgs::parse(const std::vector<std::string>& words, const KnownOptions& known) {
  ParsedArgs args;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || word.size() < 3 || word.compare(0, 2, "--") != 0) {
      if (!options_ended && word == "--") {
        options_ended = true;
        continue;
      }
      // A lone "-" and a dash before a digit, as in "-5", stay positionals, so negative numbers
      // need no "--" before them.
      if (!options_ended && word.size() > 1 && word[0] == '-' && word != "--" &&
          !(word[1] >= '0' && word[1] <= '9')) {
        throw UsageError("unknown option " + word);
      }
      args.positionals_.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::string inline_value;
    bool has_inline = false;
    // Splits at the first "=" only: "--config=a=b" gives the value "a=b". "--config=" gives an
    // empty value and does not take the next word.
    if (size_t equals = name.find('='); equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_inline = true;
    }
    if (known.flags.count(name)) {
      if (has_inline) throw UsageError("option --" + name + " takes no value");
      args.flags_.insert(name);
    } else if (known.with_value.count(name)) {
      if (!has_inline) {
        if (i + 1 >= words.size()) throw UsageError("option --" + name + " needs a value");
        // The next word is taken whatever it looks like, even "--json", and the loop then skips
        // it.
        inline_value = words[++i];
      }
      args.values_[name].push_back(inline_value);
    } else {
      throw UsageError("unknown option --" + name);
    }
  }
  return args;
}

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  auto found = values_.find(name);
  if (found == values_.end() || found->second.empty()) return fallback;
  return found->second.back();
}

std::vector<std::string> ParsedArgs::values(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

void ParsedArgs::expect_positionals(size_t min, size_t max) const {
  if (positionals_.size() < min) throw UsageError("missing arguments");
  if (positionals_.size() > max) throw UsageError("too many arguments: " + positionals_[max]);
}

int32_t parse_int_arg(const std::string& text, const std::string& what) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Catches both empty text and a sign with no digits.
  if (i == text.size()) throw UsageError(what + " is not a number: \"" + text + "\"");
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      throw UsageError(what + " is not a number: \"" + text + "\"");
    value = value * 10 + (text[i] - '0');
    // Allows one more than the largest int32_t, since "-2147483648" is still positive here; the
    // test after the sign refuses a plain "2147483648". Checking at each digit keeps long input
    // from overflowing the int64_t.
    if (value > std::numeric_limits<int32_t>::max() + int64_t{1}) {
      throw UsageError(what + " is out of range: " + text);
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    throw UsageError(what + " is out of range: " + text);
  }
  return static_cast<int32_t>(value);
}

}  // namespace morvalen::mbtool
