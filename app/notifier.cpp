// SPDX-License-Identifier: MIT
#include "app/notifier.h"

#include "app/config.h"
#include "app/notifier_text.h"
#include "app/run_lock.h"
#include "app/run_settings.h"
#include "app/scan.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

void write_banner() {
  console_write_line(std::string("   Morvalen! V") + kVersionText + " Internet/Netmail Product Notifier");
  console_write_line("   Hands gated Internet mail from a FidoNet netmail area to its recipients.");
  console_write_line("");
}

constexpr const char* kUsage =
    "usage: morvalen [/Cpath] [/DEBUG]\n"
    "Hands gated Internet mail from a FidoNet netmail area to its recipients:\n"
    "each accepted mail's body becomes a numbered file in the recipient's\n"
    "directory, and the mail is marked received and deleted from the area.\n"
    "\n"
    "  /Cpath   the configuration file (also -Cpath); default Morvalen.CFG\n"
    "  /DEBUG   mark accepted mail received but keep it (also -DEBUG)\n"
    "\n"
    "It works in the current directory: configuration, MORVALEN.LOG, LASTREAD.MV!\n"
    "and the recipient directories are found there. See morvalen(1).\n"
    "'morvalen --version' prints the version.\n";

// --help and --version answer and end the run before anything else: they
// touch no file, not even the log.
bool answered_question(const std::vector<std::string>& parameters) {
  // The first question in parameter order decides, so "--version --help" prints only the version.
  // The match is exact: "--HELP" is no question and starts a normal run.
  for (const std::string& parameter : parameters) {
    if (parameter == "--help") {
      platform::console_write(kUsage);  // our own text: its line ends stay
      return true;
    }
    if (parameter == "--version") {
      console_write_line(std::string("morvalen ") + MORVALEN_PACKAGE_VERSION);
      return true;
    }
  }
  return false;
}

}  // namespace

void parse_command_line(const std::vector<std::string>& parameters) {
  RunSettings& settings = run_settings();
  // The settings are shared by the whole program, so both fields are reset first and nothing from
  // an earlier call survives.
  settings.debug_mode = false;
  settings.config_path = kDefaultConfigPath;
  for (const std::string& parameter : parameters) {
    // Only this copy is upcased; the path below is cut from the parameter itself. An empty
    // parameter gives an empty switch and matches nothing.
    std::string switch_text = upcase_text(parameter.substr(0, 2));
    if (switch_text == "/C" || switch_text == "-C") {
      settings.config_path = parameter.substr(2, kMaxConfigPathLength);
    }
    // The whole parameter must match, so "/DEBUGX" changes nothing.
    std::string whole = upcase_text(parameter);
    if (whole == "/DEBUG" || whole == "-DEBUG") settings.debug_mode = true;
  }
}

int run_notifier(const std::vector<std::string>& parameters) {
  // Bound outside the try block because the handler needs it to reach the area's base.
  RunSettings& settings = run_settings();
  try {
    if (answered_question(parameters)) return kExitNormal;
    write_banner();
    parse_command_line(parameters);
    // Loaded before the lock is taken, so a run that ends on its configuration never waits for
    // another run.
    load_config();
    take_run_lock();
    scan_new_mail();
    release_run_lock();
    return kExitNormal;
  } catch (const ProcessExit& exit) {
    // The base is closed as the end of a DOS process closed its files.
    close_area_engine(settings.area_base);
    // Comes after the base is closed, so an area lock still covers the closing. Locks not held are
    // skipped, which lets an exit before take_run_lock pass through here too.
    release_run_lock();
    return exit.code;
  }
}

}  // namespace morvalen::notifier
