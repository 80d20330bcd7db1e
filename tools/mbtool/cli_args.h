// SPDX-License-Identifier: MIT
// Command-line parsing for mbtool: positional words, options that take a
// value (given as "--name VALUE" or "--name=VALUE", repeatable), and flags.
// Anything malformed is a usage error, which the tool reports with exit 2.
#ifndef MORVALEN_TOOLS_MBTOOL_CLI_ARGS_H_
#define MORVALEN_TOOLS_MBTOOL_CLI_ARGS_H_

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvalen::mbtool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which options a command accepts.
struct KnownOptions {
  std::set<std::string> with_value;  // e.g. "from", "to", "kludge"
  std::set<std::string> flags;       // e.g. "json", "raw", "append"
};

class ParsedArgs {
 public:
  // Parses `words` (the arguments after the command name). Throws
  // UsageError for an unknown option or an option without its value.
  // "--" ends the options; "-" alone is a positional word.
  static ParsedArgs parse(const std::vector<std::string>& words, const KnownOptions& known);

  const std::vector<std::string>& positionals() const { return positionals_; }
  bool has_flag(const std::string& name) const { return flags_.count(name) != 0; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // The last value given for the option, or `fallback`.
  std::string value(const std::string& name, const std::string& fallback = {}) const;
  // Every value given for a repeatable option, in order.
  std::vector<std::string> values(const std::string& name) const;

  // Throws UsageError unless there are between `min` and `max` positionals.
  void expect_positionals(size_t min, size_t max) const;

 private:
  std::vector<std::string> positionals_;
  std::map<std::string, std::vector<std::string>> values_;
  std::set<std::string> flags_;
};

// A decimal number in the signed 32-bit range, or a UsageError naming `what`.
int32_t parse_int_arg(const std::string& text, const std::string& what);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_CLI_ARGS_H_
