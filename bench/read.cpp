// SPDX-License-Identifier: MIT
// bench_read: reads every header and every text of an area through
// MessageBase (texts with get_text_block), the way an exporter would, and
// prints what it read: counts, and a checksum of the header values (texts
// by their length and their first and last characters) and of the ends of
// every text block.
//
//   bench_read AREAID [--every-byte]
//
// --every-byte sums every byte of the header texts and of the message texts
// instead, to compare two runs byte for byte. The timed runs leave it off:
// it costs about as much as the reading it checks, and the peer reader
// only counts the characters it decodes.
#include <cstdio>
#include <cstring>
#include <string>

#include "msgbase/areas/area.h"
#include "msgbase/core/message_base.h"

namespace morvalen::bench {
namespace {

struct Totals {
  bool every_byte = false;
  uint64_t messages = 0;
  uint64_t header_bytes = 0;
  uint64_t text_bytes = 0;
  uint32_t checksum = 0;  // of the header values
  uint64_t text_sum = 0;  // of the text, as little-endian 64-bit words

  // Every byte counts, eight at a time (a checksum per byte would cost as
  // much as the reading it checks); the last few bytes as one word.
  static uint64_t sum_words(const uint8_t* bytes, size_t n) {
    uint64_t lanes[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      for (size_t lane = 0; lane < 4; ++lane) {
        uint64_t word;
        std::memcpy(&word, bytes + i + 8 * lane, 8);
        lanes[lane] += word;
      }
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      lanes[1] += word;
    }
    uint64_t last = 0;
    std::memcpy(&last, bytes + i, n - i);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + last;
  }

  // A block of message text: every byte, or the first and last eight,
  // which a block read from the wrong place or cut differently changes.
  void add_text(const uint8_t* bytes, size_t n) {
    if (every_byte) {
      text_sum += sum_words(bytes, n);
    } else {
      const size_t end = n < 8 ? n : 8;
      text_sum += sum_words(bytes, end) + sum_words(bytes + n - end, end);
    }
  }

  // A header text: every byte, or its length and its ends (as above).
  void add(const std::string& text) {
    header_bytes += text.size();
    if (every_byte) {
      const uint64_t sum =
          sum_words(reinterpret_cast<const uint8_t*>(text.data()), text.size()) + text.size();
      add(static_cast<uint32_t>(sum ^ (sum >> 32)));
    } else {
      const uint32_t ends = text.empty() ? 0
                                         : static_cast<uint32_t>(static_cast<uint8_t>(text.front()))
                                                   << 8 |
                                               static_cast<uint8_t>(text.back());
      add(static_cast<uint32_t>(text.size()) << 16 | ends);
    }
  }
  void add(uint32_t value) { checksum = checksum * 31 + value; }
};

void read_message(MessageBase& base, Totals& totals) {
  base.read_header();
  totals.add(base.get_from());
  totals.add(base.get_to());
  totals.add(base.get_subject());
  totals.add(base.get_date());
  totals.add(base.get_time());
  NetAddress orig, dest;
  base.get_orig_address(orig);
  base.get_dest_address(dest);
  totals.add(static_cast<uint32_t>(orig.zone << 16 | orig.net) ^ orig.node);
  totals.add(static_cast<uint32_t>(dest.zone << 16 | dest.net) ^ dest.node);
  totals.add(static_cast<uint32_t>(base.get_reply_to()) ^ static_cast<uint32_t>(base.get_next_reply()));
  const bool flags[] = {base.is_local(),    base.is_private(), base.is_received(),
                        base.is_crash(),    base.is_sent(),    base.is_kill_sent(),
                        base.is_deleted(),  base.is_file_attach()};
  for (bool flag : flags) totals.add(flag ? 1u : 0u);
  totals.add(static_cast<uint32_t>(base.get_message_number()));

  base.start_text();
  uint8_t block[16 * 1024];
  size_t n = 0;
  while ((n = base.get_text_block(block, sizeof block)) > 0) {
    totals.text_bytes += n;
    totals.add_text(block, n);
  }
  ++totals.messages;
}

}  // namespace
}  // namespace morvalen::bench

int main(int argc, char** argv) {
  using namespace morvalen;
  const bool every_byte = argc == 3 && std::strcmp(argv[2], "--every-byte") == 0;
  if (argc != 2 && !every_byte) {
    std::fprintf(stderr, "usage: bench_read AREAID [--every-byte]\n");
    return 2;
  }
  AreaHandle base;
  if (!open_area(argv[1], base)) {
    std::fprintf(stderr, "bench_read: cannot open %s\n", argv[1]);
    return 1;
  }
  bench::Totals totals;
  totals.every_byte = every_byte;
  // 1 is the lowest number in every format (0 shows nothing in Hudson).
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    bench::read_message(*base, totals);
  }
  close_area(base);
  std::printf("%llu messages, %llu header bytes, %llu text bytes, checksums %08x %016llx\n",
              static_cast<unsigned long long>(totals.messages),
              static_cast<unsigned long long>(totals.header_bytes),
              static_cast<unsigned long long>(totals.text_bytes), totals.checksum,
              static_cast<unsigned long long>(totals.text_sum));
  return 0;
}
