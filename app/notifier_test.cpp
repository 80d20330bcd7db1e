// SPDX-License-Identifier: MIT
#include "app/notifier.h"

#include <gtest/gtest.h>

#include "app/run_settings.h"
#include "app/testing/notifier_fixture.h"

namespace morvalen::notifier {
namespace {

// Checks how parameters become settings, and that the banner is printed before a configuration
// failure is reported.
class CommandLineTest : public morvalen::testing::NotifierTest {};

TEST_F(CommandLineTest, Switches) {
  struct SwitchCase {
    std::vector<std::string> parameters;
    std::string config_path;
    bool debug_mode;
  };
  // Only the first two characters choose the path switch, so "-CONFIG.CFG" is -C with the path
  // "ONFIG.CFG". "/DEBUGX" matches neither the /C prefix nor the whole word /DEBUG.
  const SwitchCase cases[] = {
      {{}, "Morvalen.CFG", false},
      {{"/cMY.CFG"}, "MY.CFG", false},
      {{"-CONFIG.CFG"}, "ONFIG.CFG", false},
      {{"/C"}, "", false},
      {{"/Cfirst.cfg", "-csecond.cfg"}, "second.cfg", false},
      {{"/C" + std::string(120, 'a')}, std::string(99, 'a'), false},
      {{"/debug"}, "Morvalen.CFG", true},
      {{"-Debug", "other"}, "Morvalen.CFG", true},
      {{"/DEBUGX", "/D", "DEBUG", "C"}, "Morvalen.CFG", false},
  };
  for (const SwitchCase& c : cases) {
    run_settings().debug_mode = true;  // the command line starts from the initial values
    run_settings().config_path = "stale";
    parse_command_line(c.parameters);
    EXPECT_EQ(run_settings().config_path, c.config_path);
    EXPECT_EQ(run_settings().debug_mode, c.debug_mode);
  }
}

TEST_F(CommandLineTest, BannerComesFirstAlsoWhenTheConfigurationFails) {
  // run_notifier returns its code instead of throwing, so end_process turns it back into a
  // ProcessExit for run to report.
  int code = run([] { end_process(run_notifier({"/C"})); });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(console.rfind("   Morvalen! V1.0 Internet/Netmail Product Notifier\n", 0), 0u) << console;
  // The banner's last line is empty, so the first double newline marks its end and the error
  // message starts two characters later.
  size_t blank = console.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(console.substr(blank + 2), "Unable to open \"\" as a .CFG file!\n");
}

}  // namespace
}  // namespace morvalen::notifier
