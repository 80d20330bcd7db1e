// SPDX-License-Identifier: MIT
// tutorial AREA: the README's tour of the interface on one area (which it
// creates when it is not there): post, walk, search, change, check.
#include <iostream>
#include <string>

#include <morvalen/morvalen.h>

using namespace morvalen;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tutorial AREA\n";
    return 2;
  }
  // Open an area read-write, creating an empty base when there is none.
  Result<Area> opened = Area::open(argv[1], Access::read_write);
  if (!opened && opened.error().code() == std::errc::no_such_file_or_directory) {
    opened = Area::create(argv[1]);
  }
  if (!opened) {
    std::cerr << "tutorial: " << opened.error().describe() << "\n";
    return 1;
  }
  Area& area = *opened;

  // Post: append gives the message's key, which never moves.
  Message hello;
  hello.from = "Sysop";
  hello.to = "All";
  hello.subject = "Hello";
  hello.orig = {2, 250, 1, 0};
  hello.control_lines = {"MSGID: 2:250/1 0badc0de", "TZUTC: 0100"};
  hello.text = "Hello from the tutorial.\r";
  Result<int64_t> key = area.append(hello);
  if (!key) {
    std::cerr << "tutorial: " << key.error().describe() << "\n";
    return 1;
  }

  // Walk: every live message, oldest first (Walk{} takes a start and an order).
  for (const Message& m : area.messages(Walk{.order = Order::newest_first})) {
    std::cout << m.stored_number << ": " << m.subject << " from " << m.from << "\n";
  }

  // Search by MSGID.
  Result<std::optional<Message>> found = area.find_msgid("2:250/1 0badc0de");
  if (!found || !*found) {
    std::cerr << "tutorial: the message posted is not found\n";
    return 1;
  }
  std::cout << "found " << (*found)->subject << ", written "
            << ((*found)->written_utc() ? "with" : "without") << " its UTC offset\n";

  // Change: one attribute on, nothing else touched.
  if (Result<void> changed = area.update(*key, Change{.set = {Attribute::received}}); !changed) {
    std::cerr << "tutorial: " << changed.error().describe() << "\n";
    return 1;
  }
  std::cout << "received: " << area.message(*key)->attributes.has(Attribute::received) << "\n";

  // Check the base's files.
  Result<CheckReport> report = area.check();
  if (!report || !report->ok()) {
    std::cerr << "tutorial: the check found problems\n";
    return 1;
  }
  std::cout << area.count().value_or(-1) << " messages, no problems\n";
  return 0;
}
