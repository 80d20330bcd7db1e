// SPDX-License-Identifier: MIT
// list_base AREA: every message of a FidoNet message area with its control
// lines and text. AREA is a type letter and a path, e.g. J/var/fido/netmail.
#include <iostream>
#include <string>

#include <morvalen/morvalen.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: list_base AREA\n";
    return 2;
  }
  auto area = morvalen::Area::open(argv[1], morvalen::Access::read_only);
  if (!area) {
    std::cerr << "list_base: " << area.error().message() << ": " << area.error().path << "\n";
    return 1;
  }
  for (const morvalen::Message& m : area->messages()) {
    std::cout << "#" << m.number << " " << m.from << " (" << morvalen::to_string(m.orig) << ") to "
              << m.to << " (" << morvalen::to_string(m.dest) << "): " << m.subject << "\n";
    for (const std::string& line : m.control_lines) std::cout << "  @" << line << "\n";
    std::string text = m.text;  // lines end in CR, as FidoNet stores them
    for (char& c : text) c = c == '\r' ? '\n' : c;
    std::cout << text << "\n";
  }
  if (area->walk_error()) {
    std::cerr << "list_base: " << area->walk_error()->describe() << "\n";
    return 1;
  }
  return 0;
}
