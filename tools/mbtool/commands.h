// SPDX-License-Identifier: MIT
// mbtool's commands. Each takes the words after its name, writes its
// results to standard output, and returns the exit code; failures are
// thrown as ToolFailure (exit 1) or UsageError (exit 2).
#ifndef MORVALEN_TOOLS_MBTOOL_COMMANDS_H_
#define MORVALEN_TOOLS_MBTOOL_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::mbtool {

using Words = std::vector<std::string>;

int run_list(const Words& words);
int run_read(const Words& words);
int run_post(const Words& words);
int run_set(const Words& words);
int run_delete(const Words& words);
int run_search(const Words& words);
int run_lastread(const Words& words);
int run_create(const Words& words);
int run_info(const Words& words);
int run_copy(const Words& words);
int run_export(const Words& words);
int run_check(const Words& words);
int run_pack(const Words& words);
int run_import(const Words& words);
int run_renumber(const Words& words);
int run_link(const Words& words);
int run_purge(const Words& words);
int run_areas(const Words& words);

// The mail type a --type value names: local, echo or net (a UsageError
// for anything else). Shared by the commands that store mail.
uint8_t mail_type_arg(const std::string& text);

struct Command {
  const char* name;
  int (*run)(const Words&);
  const char* synopsis;
  const char* help;  // what it does, its options and an example
};
const std::vector<Command>& commands();

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_COMMANDS_H_
