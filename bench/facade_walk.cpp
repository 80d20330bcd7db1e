// SPDX-License-Identifier: MIT
// bench_facade_walk: walks every message of an area through the installed
// interface (<morvalen/morvalen.h>, Area::messages()) the way a small
// program written against the library would, and looks at each text's size
// and last byte (through the iterator's body(), which needs no copy of the
// text: the walk is told so with Walk::copy_text). It prints the count, the bytes and a checksum of the last
// bytes, so that two runs can be compared.
//
//   bench_facade_walk AREAID
#include <cstdio>
#include <string_view>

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
  // Only the texts' sizes and last bytes are looked at: the iterator's
  // body() shows each text where the walk read it, without a copy.
  auto walk = area->messages(morvalen::Walk{.copy_text = false});
  for (auto at = walk.begin(); at != walk.end(); ++at) {
    const std::string_view text = at.body();
    ++messages;
    bytes += text.size();
    if (!text.empty()) last_bytes += static_cast<unsigned char>(text.back());
  }
  if (walk.error()) {
    std::fprintf(stderr, "bench_facade_walk: %s\n", walk.error()->describe().c_str());
    return 1;
  }
  std::printf("%llu messages, %llu text bytes, last bytes %llu\n", messages, bytes, last_bytes);
  return 0;
}
