// SPDX-License-Identifier: MIT
// morvalen: picks gated Internet mail out of one FidoNet message area and
// hands each message's body on as a numbered file in the recipient's
// directory.
#include <string>
#include <vector>

#include "app/notifier.h"

int main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  return morvalen::notifier::run_notifier(parameters);
}
