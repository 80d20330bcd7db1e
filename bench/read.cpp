// bench_read: reads every header and every text of an area through
// MessageBase (texts with get_text_block), the way an exporter would, and
// prints what it read (counts and checksums, so that the work cannot be
// skipped and two runs compare).
//
//   bench_read AREAID
#include <cstdio>
#include <cstring>
#include <string>

#include "msgbase/area.h"
#include "msgbase/message_base.h"

namespace morvalen::bench {
namespace {

struct Totals {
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

  void add_text(const uint8_t* bytes, size_t n) { text_sum += sum_words(bytes, n); }

  void add(const std::string& text) {
    header_bytes += text.size();
    const uint64_t sum =
        sum_words(reinterpret_cast<const uint8_t*>(text.data()), text.size()) + text.size();
    checksum = checksum * 31 + static_cast<uint32_t>(sum ^ (sum >> 32));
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_read AREAID\n");
    return 2;
  }
  AreaHandle base;
  if (!open_area(argv[1], base)) {
    std::fprintf(stderr, "bench_read: cannot open %s\n", argv[1]);
    return 1;
  }
  bench::Totals totals;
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
