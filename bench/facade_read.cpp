// SPDX-License-Identifier: MIT
// bench_facade_read: walks every message of an area through the public
// interface (<morvalen/morvalen.h>) the way a C++ program of it would, and
// touches each message's sender, subject and text, the text decoded to
// UTF-8 by its charset (text_utf8(); with --bytes the stored bytes only).
// Prints the count and a checksum of what it touched. The C++ side of the
// Python module's benchmark: bench/python_read.py does the same from Python.
//
//   bench_facade_read AREAID [--bytes]
#include <cstdio>
#include <cstring>
#include <string>

#include <morvalen/morvalen.h>

namespace {

// The length and the two ends of a text: a text read wrongly or cut
// differently changes them.
uint64_t touch(const std::string& text) {
  if (text.empty()) return 1;
  return text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
         static_cast<unsigned char>(text.back());
}

}  // namespace

int main(int argc, char** argv) {
  const bool bytes_only = argc == 3 && std::strcmp(argv[2], "--bytes") == 0;
  if (argc != 2 && !bytes_only) {
    std::fprintf(stderr, "usage: bench_facade_read AREAID [--bytes]\n");
    return 2;
  }
  morvalen::Result<morvalen::Area> area = morvalen::Area::open(argv[1], morvalen::Access::read_only);
  if (!area) {
    std::fprintf(stderr, "bench_facade_read: %s\n", area.error().describe().c_str());
    return 1;
  }
  uint64_t messages = 0;
  uint64_t sum = 0;
  morvalen::MessageRange walk = area->messages();
  for (const morvalen::Message& message : walk) {
    sum += touch(message.from) + touch(message.subject);
    sum += bytes_only ? touch(message.text) : touch(message.text_utf8());
    ++messages;
  }
  if (walk.error()) {
    std::fprintf(stderr, "bench_facade_read: %s\n", walk.error()->describe().c_str());
    return 1;
  }
  std::printf("%llu messages, checksum %016llx\n", static_cast<unsigned long long>(messages),
              static_cast<unsigned long long>(sum));
  return 0;
}
