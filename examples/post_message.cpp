// SPDX-License-Identifier: MIT
// post_message AREA FROM TO SUBJECT < text: stores one local message, its
// text read from standard input, and prints the number it got.
#include <iostream>
#include <iterator>
#include <string>

#include <morvalen/morvalen.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: post_message AREA FROM TO SUBJECT < text\n";
    return 2;
  }
  auto area = morvalen::Area::open(argv[1], morvalen::Access::read_write);
  if (!area) {
    std::cerr << "post_message: " << area.error().describe() << "\n";
    return 1;
  }
  morvalen::Message message;
  message.from = argv[2];
  message.to = argv[3];
  message.subject = argv[4];
  message.attributes = {morvalen::Attribute::local};
  message.control_lines = {"PID: post_message"};
  std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  for (char c : input) message.text += c == '\n' ? '\r' : c;  // FidoNet ends lines in CR
  auto number = area->append(message);  // written stays 0: dated now
  if (!number) {
    std::cerr << "post_message: " << number.error().describe() << "\n";
    return 1;
  }
  std::cout << number.value() << "\n";
  return 0;
}
