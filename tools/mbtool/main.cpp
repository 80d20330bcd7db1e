// SPDX-License-Identifier: MIT
// mbtool: the message-base library's command-line front end.
//
//   mbtool COMMAND AREA ...
//
// Results go to standard output; failures to standard error as "mbtool:
// ..." with the error number and its meaning. Exit code 0 on success, 1 on
// a failure, 2 on a usage error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/tool_context.h"

#ifndef MBTOOL_VERSION
// A value supplied by the build must be a string literal, since run() joins it to its neighbours
// by literal concatenation.
#define MBTOOL_VERSION "0.0.0"
#endif

namespace morvalen::mbtool {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Shared by the overview and the help of each command. The type letters come from
// type_letters_named(), but the examples and the list of commands that accept masks are fixed text
// to be kept in step by hand.
std::string area_help() {
  return "AREA is an area identifier as in the notifier's MSGAREAID: a type letter\n(" +
         type_letters_named() +
         ") followed by the\n"
         "base path, e.g. J/var/fido/netmail, S/var/fido/echo, F/var/fido/msgs,\n"
         "H001/var/fido/hudson (board 1), E0007/var/fido/ezy (area 7; five digits,\n"
         "E00007/var/fido/ezy, for the Ezycom 1.10 layout); or a tag of the\n"
         "tosser's configuration (RU.LINUX, letter case ignored); or a mask of\n"
         "tags with * and ? ('RU.*', '*'), on which list, search, info, export,\n"
         "check, pack, purge, link and renumber work area by area.\n"
         "A word with * or ? is a mask; a word with / or \\ is an identifier; any\n"
         "other word is a tag when the configuration has one of that name, else an\n"
         "identifier (Snetmail: the Squish base netmail in the current directory).\n"
         "The configuration: --config FILE (--config-type fidoconfig, crashmail,\n"
         "areasbbs or squish where the file does not tell), else $FIDOCONFIG or\n"
         "/etc/fido/config, else $CMCONFIGFILE or /etc/ftn/crashmail.prefs; it is\n"
         "read only when a word needs it.\n";
}

// The command list is built from commands(), the same table run() searches, so a command added
// there shows up here too.
void print_overview() {
  std::string text =
      "usage: mbtool COMMAND AREA ...\n"
      "Looks into, posts into, converts and checks FidoNet message bases.\n\n"
      "commands:\n";
  for (const Command& command : commands()) text += "  " + std::string(command.synopsis) + "\n";
  text += "\n" + area_help() +
          "\n'mbtool COMMAND --help' explains a command with an example; "
          "'mbtool --version' prints the version.\n"
          "Exit code 0 on success, 1 on a failure, 2 on a usage error.\n";
  write_out(text);
}

void print_command_help(const Command& command) {
  write_out("usage: mbtool " + std::string(command.synopsis) + "\n\n" + command.help + "\n" +
            area_help());
}

// Returns the exit code so that callers can report and leave in one statement. With command
// "import" the hint is 'mbtool import --help'; with an empty one it is 'mbtool --help'.
int usage_error(const std::string& message, const std::string& command) {
  std::string hint = command.empty() ? "mbtool --help" : "mbtool " + command + " --help";
  std::fprintf(stderr, "mbtool: %s (see '%s')\n", message.c_str(), hint.c_str());
  return kExitUsage;
}

// Takes the words after the program name and turns each outcome, including exceptions derived from
// std::exception, into an exit code for main().
int run(const std::vector<std::string>& argv) {
  if (argv.empty()) return usage_error("no command given", "");
  const std::string& name = argv[0];
  // These words are recognised only in first place; after a command name, the loop further down
  // looks for --help and -h.
  if (name == "--help" || name == "-h" || name == "help") {
    print_overview();
    return 0;
  }
  if (name == "--version") {
    write_out("mbtool " MBTOOL_VERSION "\n");
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : commands()) {
    if (name == candidate.name) command = &candidate;
  }
  if (command == nullptr) return usage_error("unknown command \"" + name + "\"", "");
  Words words(argv.begin() + 1, argv.end());
  for (const std::string& word : words) {
    // Words after "--" are left to the command, so a --help there does not bring up the help text.
    // Before it, a help word anywhere wins and the command is not run.
    if (word == "--") break;
    if (word == "--help" || word == "-h") {
      print_command_help(*command);
      return 0;
    }
  }
  // Handlers are tried in order, so the general one has to stay last, or it could take the usage
  // errors that must give exit code 2.
  try {
    return command->run(words);
  } catch (const UsageError& error) {
    return usage_error(error.what(), name);
  } catch (const ToolFailure& error) {
    std::fprintf(stderr, "mbtool: %s\n", error.what());
    return kExitFailure;
  } catch (const std::exception& error) {
    // Adds the command name, because the text of a library exception may not say what was being
    // done.
    std::fprintf(stderr, "mbtool: %s failed: %s\n", name.c_str(), error.what());
    return kExitFailure;
  }
}

}  // namespace
}  // namespace morvalen::mbtool

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = morvalen::mbtool::run(args);
  // Output may still sit in the stdio buffer, where a full disk or closed pipe has not shown yet.
  // Flushing first lets ferror() see such an error, which then replaces whatever code run() gave,
  // even 0.
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "mbtool: writing the output failed\n");
    return 1;
  }
  return code;
}
