// SPDX-License-Identifier: MIT
// bench_facade_walk: walks every message of an area through the installed
// interface (<morvalen/morvalen.h>, Area::messages()) the way a small
// program written against the library would, and looks at each text's size
// and last byte. It prints the count, the bytes and a checksum of the last
// bytes, so that two runs can be compared.
//
//   bench_facade_walk AREAID
#include <cstdio>

#include <morvalen/morvalen.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_facade_walk AREAID\n");
    return 2;
  }
  auto area = morvalen::Area::open(argv[1], morvalen::Access::read_only);
  if (!area) {
    std::fprintf(stderr, "bench_facade_walk: %s\n", area.error().describe().c_str());
    return 1;
  }
  unsigned long long messages = 0, bytes = 0, last_bytes = 0;
  auto walk = area->messages();
  for (const morvalen::Message& m : walk) {
    ++messages;
    bytes += m.text.size();
    if (!m.text.empty()) last_bytes += static_cast<unsigned char>(m.text.back());
  }
  if (walk.error()) {
    std::fprintf(stderr, "bench_facade_walk: %s\n", walk.error()->describe().c_str());
    return 1;
  }
  std::printf("%llu messages, %llu text bytes, last bytes %llu\n", messages, bytes, last_bytes);
  return 0;
}
