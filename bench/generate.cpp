// SPDX-License-Identifier: MIT
// bench_generate: writes the benchmark's mail into a message base of any
// format through MessageBase and the area opener, or into one FTS-0001
// type 2+ packet, or both. The messages are those of bench_messages.h.
//
//   bench_generate --messages N [--area AREAID] [--packet FILE]
//                  [--share PERCENT] [--recipient NAME] [--sender ADDRESS]
//                  [--delete-every K] [--seed S]
//
// --area writes into the area (created when missing); --delete-every K
// deletes the lowest message after every K-th write, as a purge that runs
// while mail arrives would. --from-packet stores the netmail of a type 2
// packet instead, as a tosser would: the same input a peer tosser gets.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_messages.h"
#include "msgbase/areas/area.h"
#include "msgbase/core/codec.h"
#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/message_base.h"
#include "platform/platform.h"

namespace morvalen::bench {
namespace {

struct Options {
  uint32_t messages = 0;
  std::string area_id;
  std::string packet_path;
  std::string from_packet;  // store the messages of this packet instead
  uint32_t delete_every = 0;
  bool hold_lock = false;  // the base lock held across all writes, as a batch tosser does
  MailSettings mail;
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "bench_generate: %s\n"
               "usage: bench_generate --messages N [--area AREAID] [--packet FILE]\n"
               "         [--share PERCENT] [--recipient NAME] [--sender ADDRESS]\n"
               "         [--delete-every K] [--seed S] [--hold-lock 1]\n"
               "       bench_generate --from-packet FILE --area AREAID [--hold-lock 1]\n",
               problem);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage(("missing value after " + flag).c_str());
    const std::string value = argv[++i];
    if (flag == "--messages") {
      options.messages = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--area") {
      options.area_id = value;
    } else if (flag == "--packet") {
      options.packet_path = value;
    } else if (flag == "--from-packet") {
      options.from_packet = value;
    } else if (flag == "--share") {
      options.mail.share_percent = std::strtod(value.c_str(), nullptr);
    } else if (flag == "--recipient") {
      options.mail.recipient = value;
    } else if (flag == "--sender") {
      options.mail.sender = value;
    } else if (flag == "--delete-every") {
      options.delete_every = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--hold-lock") {
      options.hold_lock = value != "0";
    } else if (flag == "--seed") {
      options.mail.seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      usage(("unknown option " + flag).c_str());
    }
  }
  if (options.messages == 0 && options.from_packet.empty()) usage("--messages must be at least 1");
  if (options.area_id.empty() && options.packet_path.empty()) usage("give --area or --packet");
  return options;
}

// The directories a format expects to exist before its files are created,
// as the format itself says.
void make_directories(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return;
  for (const std::string& directory : format->base_directories(area_path_of(area_id))) {
    if (!directory.empty()) std::filesystem::create_directories(platform::resolve_path(directory));
  }
}

void store(MessageBase& base, const BenchMessage& m) {
  base.start_new_message();
  base.set_mail_type(kMailNet);
  base.set_dest_address(m.dest);
  base.set_orig_address(m.orig);
  base.set_from(m.from);
  base.set_to(m.to);
  base.set_subject(m.subject);
  char date[32], time[16];
  std::snprintf(date, sizeof date, "%02u-%02u-%02u", m.month, m.day, m.year % 100);
  std::snprintf(time, sizeof time, "%02u:%02u", m.hour, m.minute);
  base.set_date(date);
  base.set_time(time);
  base.set_private(true);
  for (const std::string& kludge : m.kludges) base.put_kludge("\x01" + kludge);
  for (const std::string& line : m.lines) base.put_line(line);
}

// Deletes the lowest message; true when it is gone afterwards. Some formats
// (JAM, Ezycom) delete the message whose header is loaded, so the header is
// read first; and what counts is what the base says afterwards, not the
// call having been made.
// `from` is where the search starts: past the number deleted last, so that
// the messages a format only marks deleted are not walked again each time.
bool delete_lowest(MessageBase& base, int32_t* from) {
  // Formats that mark a message deleted still show it to a seek.
  base.seek_first(*from);
  for (; base.seek_found(); base.seek_next()) {
    base.read_header();
    if (!base.is_deleted()) break;
  }
  if (!base.seek_found()) return false;
  const int32_t number = base.get_stored_number();
  *from = number + 1;
  base.delete_message();
  base.seek_first(number);
  if (!base.seek_found()) return true;
  base.read_header();
  return base.get_stored_number() != number || base.is_deleted();
}

// The messages not deleted. count_messages counts what the format keeps in
// its files, deleted messages included in some formats.
int32_t live_messages(MessageBase& base) {
  int32_t live = 0;
  for (base.seek_first(0); base.seek_found(); base.seek_next()) {
    base.read_header();
    if (!base.is_deleted()) ++live;
  }
  return live;
}

int write_area(const Options& options) {
  make_directories(options.area_id);
  AreaHandle base;
  if (!make_area_base(options.area_id, base)) {
    std::fprintf(stderr, "bench_generate: no format for %s\n", options.area_id.c_str());
    return 1;
  }
  if (uint16_t error = base->create_base(0, 0); error != 0) {
    std::fprintf(stderr, "bench_generate: create_base: error %u\n", error);
    return 1;
  }
  if (uint16_t error = base->open_base(); error != 0) {
    std::fprintf(stderr, "bench_generate: open_base: error %u\n", error);
    return 1;
  }
  if (options.hold_lock && !base->lock_base()) {
    std::fprintf(stderr, "bench_generate: lock_base failed\n");
    return 1;
  }
  uint32_t deleted = 0;
  uint32_t not_deleted = 0;
  int32_t delete_from = 0;
  for (uint32_t i = 0; i < options.messages; ++i) {
    store(*base, make_message(options.mail, i));
    if (uint16_t error = base->write_message(); error != 0) {
      std::fprintf(stderr, "bench_generate: write_message %u: error %u\n", i + 1, error);
      return 1;
    }
    if (options.delete_every != 0 && (i + 1) % options.delete_every == 0) {
      ++(delete_lowest(*base, &delete_from) ? deleted : not_deleted);
    }
  }
  if (options.hold_lock) base->unlock_base();
  const int32_t count = live_messages(*base);
  close_area(base);
  std::printf("%s: %u written, %u deleted, %d in the base\n", options.area_id.c_str(),
              options.messages, deleted, count);
  if (not_deleted != 0) {
    // A purge scenario that did not purge measures something else.
    std::fprintf(stderr, "bench_generate: %u deletions did not happen\n", not_deleted);
    return 1;
  }
  return 0;
}

// ---- FTS-0001 type 2+ packet ------------------------------------------

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void put_packet_header(std::vector<uint8_t>& out) {
  const NetAddress& orig = kGatewayAddress;
  const NetAddress& dest = kOurAddress;
  put16(out, orig.node);
  put16(out, dest.node);
  for (uint16_t v : {2026, 11, 22, 12, 0, 0}) put16(out, v);  // year, month 0-11, day, h, m, s
  put16(out, 0);       // baud
  put16(out, 2);       // packet type 2
  put16(out, orig.net);
  put16(out, dest.net);
  out.push_back(0xFE);  // product code, low byte: none registered
  out.push_back(1);     // serial / major revision
  out.insert(out.end(), 8, 0);  // no password
  put16(out, orig.zone);  // QMail zones
  put16(out, dest.zone);
  put16(out, 0);        // aux net
  put16(out, 0x0100);   // capability word, byte-swapped copy
  out.push_back(0);     // product code, high byte
  out.push_back(0);     // minor revision
  put16(out, 0x0001);   // capability word: type 2+
  put16(out, orig.zone);
  put16(out, dest.zone);
  put16(out, orig.point);
  put16(out, dest.point);
  out.insert(out.end(), 4, 0);  // product data
}

void put_packed_message(std::vector<uint8_t>& out, const BenchMessage& m) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  put16(out, 2);
  put16(out, m.orig.node);
  put16(out, m.dest.node);
  put16(out, m.orig.net);
  put16(out, m.dest.net);
  put16(out, 0x0001);  // private
  put16(out, 0);       // cost
  char date[40];
  std::snprintf(date, sizeof date, "%02u %s %02u  %02u:%02u:%02u", m.day, kMonths[m.month - 1],
                m.year % 100, m.hour, m.minute, m.second);
  out.insert(out.end(), date, date + 19);
  out.push_back(0);
  put_text(out, m.to);
  put_text(out, m.from);
  put_text(out, m.subject);
  std::string text = "\x01INTL " + std::to_string(m.dest.zone) + ":" + std::to_string(m.dest.net) +
                     "/" + std::to_string(m.dest.node) + " " + std::to_string(m.orig.zone) + ":" +
                     std::to_string(m.orig.net) + "/" + std::to_string(m.orig.node) + "\r";
  for (const std::string& kludge : m.kludges) text += "\x01" + kludge + "\r";
  for (const std::string& line : m.lines) text += line + "\r";
  put_text(out, text);
}

// ---- Storing the messages of a packet -------------------------------

// Reads a packet front to back through one buffer, as a tosser does: the
// packet's size costs only its bytes, not memory.
class PacketReader {
 public:
  explicit PacketReader(std::FILE* file) : file_(file), buffer_(65536) {}

  // The next `count` bytes; false when the packet ends first.
  bool read(size_t count, uint8_t* out) {
    while (count > 0) {
      if (at_ == end_ && !fill()) return false;
      const size_t n = std::min(count, end_ - at_);
      std::memcpy(out, buffer_.data() + at_, n);
      at_ += n;
      out += n;
      count -= n;
    }
    return true;
  }

  // The next NUL-terminated text, without its NUL.
  bool read_text(std::string* text) {
    text->clear();
    for (;;) {
      if (at_ == end_ && !fill()) return false;
      const uint8_t* from = buffer_.data() + at_;
      const void* nul = std::memchr(from, 0, end_ - at_);
      const size_t n = nul == nullptr ? end_ - at_
                                      : static_cast<size_t>(static_cast<const uint8_t*>(nul) - from);
      text->append(reinterpret_cast<const char*>(from), n);
      at_ += n;
      if (nul != nullptr) {
        ++at_;
        return true;
      }
    }
  }

 private:
  bool fill() {
    at_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    return end_ > 0;
  }

  std::FILE* file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
};

// "DD Mon YY  HH:MM:SS" of a packed message into the message's date fields.
void parse_packet_date(const std::string& field, BenchMessage& m) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (field.size() < 19) return;
  m.day = static_cast<uint16_t>(std::atoi(field.substr(0, 2).c_str()));
  m.month = static_cast<uint16_t>(kMonths.find(field.substr(3, 3)) / 3 + 1);
  m.year = static_cast<uint16_t>(2000 + std::atoi(field.substr(7, 2).c_str()));
  m.hour = static_cast<uint16_t>(std::atoi(field.substr(11, 2).c_str()));
  m.minute = static_cast<uint16_t>(std::atoi(field.substr(14, 2).c_str()));
}

int store_packet(const Options& options) {
  std::FILE* file = std::fopen(options.from_packet.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "bench_generate: cannot read %s\n", options.from_packet.c_str());
    return 1;
  }
  PacketReader packet(file);
  uint8_t header[58];
  if (!packet.read(sizeof header, header)) {
    std::fclose(file);
    return 1;
  }
  const uint16_t orig_zone = decode_fixed16(header + 46), dest_zone = decode_fixed16(header + 48);

  make_directories(options.area_id);
  AreaHandle base;
  if (!make_area_base(options.area_id, base) || base->create_base(0, 0) != 0 ||
      base->open_base() != 0) {
    std::fprintf(stderr, "bench_generate: cannot open %s\n", options.area_id.c_str());
    return 1;
  }
  // A tosser storing a packet may hold the base lock across it.
  if (options.hold_lock && !base->lock_base()) {
    std::fprintf(stderr, "bench_generate: cannot lock %s\n", options.area_id.c_str());
    return 1;
  }
  uint32_t stored = 0;
  BenchMessage m;
  std::string text;
  uint8_t fixed[34];
  // A message starts with its type, 2; the packet ends with a 0 there.
  while (packet.read(2, fixed) && decode_fixed16(fixed) == 2 && packet.read(32, fixed + 2)) {
    m.orig = {orig_zone, decode_fixed16(fixed + 6), decode_fixed16(fixed + 2), 0};
    m.dest = {dest_zone, decode_fixed16(fixed + 8), decode_fixed16(fixed + 4), 0};
    parse_packet_date(std::string(reinterpret_cast<const char*>(fixed + 14), 19), m);
    if (!packet.read_text(&m.to) || !packet.read_text(&m.from) ||
        !packet.read_text(&m.subject) || !packet.read_text(&text)) {
      break;
    }
    m.kludges.clear();
    m.lines.clear();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\r', start);
      if (end == std::string::npos) end = text.size();
      if (text[start] == 0x01) {
        // INTL travels in the addresses.
        if (text.compare(start + 1, 5, "INTL ") != 0) {
          m.kludges.push_back(text.substr(start + 1, end - start - 1));
        }
      } else {
        m.lines.push_back(text.substr(start, end - start));
      }
      start = end + 1;
    }
    store(*base, m);
    if (uint16_t error = base->write_message(); error != 0) {
      std::fprintf(stderr, "bench_generate: write_message %u: error %u\n", stored + 1, error);
      return 1;
    }
    ++stored;
  }
  std::fclose(file);
  if (options.hold_lock) base->unlock_base();
  close_area(base);
  std::printf("%s: %u messages stored from %s\n", options.area_id.c_str(), stored,
              options.from_packet.c_str());
  return 0;
}

int write_packet(const Options& options) {
  std::vector<uint8_t> packet;
  put_packet_header(packet);
  for (uint32_t i = 0; i < options.messages; ++i) {
    put_packed_message(packet, make_message(options.mail, i));
  }
  put16(packet, 0);  // end of packet
  std::FILE* file = std::fopen(options.packet_path.c_str(), "wb");
  if (file == nullptr || std::fwrite(packet.data(), 1, packet.size(), file) != packet.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "bench_generate: cannot write %s\n", options.packet_path.c_str());
    return 1;
  }
  std::printf("%s: %u messages, %zu bytes\n", options.packet_path.c_str(), options.messages,
              packet.size());
  return 0;
}

}  // namespace
}  // namespace morvalen::bench

int main(int argc, char** argv) {
  using namespace morvalen::bench;
  const Options options = parse_options(argc, argv);
  if (!options.from_packet.empty()) return store_packet(options);
  if (!options.packet_path.empty() && write_packet(options) != 0) return 1;
  if (!options.area_id.empty() && write_area(options) != 0) return 1;
  return 0;
}
