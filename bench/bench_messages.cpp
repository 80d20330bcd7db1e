// SPDX-License-Identifier: MIT
#include "bench/bench_messages.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace morvalen::bench {
namespace {

// A small deterministic generator (xorshift32), seeded per message.
class Random {
 public:
  // Xorshift maps zero to zero, so a zero seed would yield nothing but zeros; the constant stands
  // in for it.
  explicit Random(uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Result is 0 to n - 1, so n must not be 0. Each call advances the state, which shifts every
  // later draw of the same message.
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t state_;
};

// The declared size must match the entries: a shorter list would leave null pointers at the end,
// which std::string cannot take. Reordering entries changes the generated mail.
constexpr std::array<const char*, 24> kPeople = {
    "Anna Berg",     "Boris Ivanov",  "Carla Mendes", "Dirk Janssen",  "Eva Novak",
    "Frank Miller",  "Greta Holm",    "Hugo Laurent", "Ines Duarte",   "Jan Kowalski",
    "Karin Olsen",   "Lars Petersen", "Maria Rossi",  "Nils Ekberg",   "Olga Sokolova",
    "Paul Weber",    "Rita Moreau",   "Sven Lund",    "Tanja Kraus",   "Uwe Fischer",
    "Vera Horvath",  "Willem de Vries", "Yusuf Demir", "Zofia Nowak"};

constexpr std::array<const char*, 8> kDomains = {
    "example.com", "mail.example.net", "example.org", "uni.example.edu",
    "post.example.de", "example.co.uk", "list.example.info", "example.ru"};

// Each word starts with a lower-case ASCII letter, which the capitalisation in add_body relies on.
constexpr std::array<const char*, 64> kWords = {
    "the",      "mail",     "system",  "node",     "point",    "message", "area",    "echo",
    "packet",   "tosser",   "modem",   "line",     "today",    "again",   "would",   "could",
    "please",   "thanks",   "about",   "nodelist", "update",   "weekly",  "segment", "hub",
    "sysop",    "board",    "files",   "request",  "archive",  "version", "release", "config",
    "problem",  "solution", "tested",  "working",  "after",    "before",  "while",   "because",
    "network",  "address",  "routing", "netmail",  "gateway",  "internet", "reply",  "forward",
    "schedule", "polling",  "session", "handshake", "binkley", "mailer",  "outbound", "inbound",
    "and",      "with",     "from",    "that",     "this",     "there",   "which",   "where"};

constexpr std::array<const char*, 12> kSubjects = {
    "Re: nodelist segment for next week", "Polling schedule", "Your file request",
    "Re: gateway configuration",          "Meeting on Saturday", "Re: Re: outbound stuck",
    "New release of the tosser",          "Question about routing", "Fwd: mailing list digest",
    "Invoice 2026-114",                   "Re: BinkP session problems", "Hello from the net"};

const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Turns "Ab Cd" into "ab.cd" plus a drawn domain, so the same name can get a different domain on
// the next call.
std::string mail_address(const std::string& name, Random& random) {
  std::string local;
  for (char c : name) {
    if (c == ' ') {
      local += '.';
    } else {
      local += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return local + "@" + kDomains[random.below(kDomains.size())];
}

// Paragraphs of words, wrapped at 72 characters, until `bytes` are used.
void add_body(std::vector<std::string>& lines, size_t bytes, Random& random) {
  size_t used = 0;
  // The size is checked only between paragraphs, so a body overshoots by up to one paragraph; 0
  // bytes adds nothing.
  while (used < bytes) {
    const uint32_t words = 20 + random.below(60);
    std::string line;
    for (uint32_t w = 0; w < words; ++w) {
      std::string word = kWords[random.below(kWords.size())];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      // The 1 is the joining space: 66 characters plus a 5-letter word make 72 and stay, a
      // 6-letter word wraps. The closing full stop is not counted, so a last line can reach 73.
      if (!line.empty() && line.size() + 1 + word.size() > 72) {
        used += line.size() + 1;
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    line += '.';
    // Two line ends: this line's and that of the empty line after it.
    used += line.size() + 2;
    lines.push_back(line);
    lines.emplace_back();
  }
}

std::string two_digits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

}  // namespace

bool addressed_to_recipient(const MailSettings& settings, uint32_t index) {
  if (settings.share_percent <= 0) return false;
  // Spread evenly: message i is addressed when the running share passes a
  // whole message, so every stretch of the base holds the same share.
  const double share = settings.share_percent / 100.0;
  // At 25 percent, index 3 compares floor(1.0) with floor(0.75) and is addressed; indexes 0 to 2
  // stay at 0 and are not.
  return std::floor((index + 1) * share) != std::floor(index * share);
}

BenchMessage make_message(const MailSettings& settings, uint32_t index) {
  Random random(settings.seed * 2654435761u + index * 40503u + 1);
  // Neighbouring indexes give related seeds; the discarded steps mix them before the first draw
  // that counts.
  for (int i = 0; i < 3; ++i) random.next();
  BenchMessage m;
  const bool ours = addressed_to_recipient(settings, index);
  const std::string from_person = kPeople[random.below(kPeople.size())];
  std::string from_address = mail_address(from_person, random);
  // One addressed message in ten comes from someone else: junk to the notifier.
  const auto ordinal = static_cast<uint64_t>(std::floor((index + 1) * settings.share_percent / 100.0));
  // At 25 percent, index 11 is the third addressed message, so it keeps the drawn address.
  if (ours && ordinal % 10 != 3) from_address = settings.sender;
  m.from = "UUCP";
  // An addressed message skips this draw, so changing the share also changes the later fields of
  // messages that switch sides.
  m.to = ours ? settings.recipient : kPeople[random.below(kPeople.size())];
  m.subject = kSubjects[random.below(kSubjects.size())];
  m.orig = kGatewayAddress;
  m.dest = kOurAddress;
  // Month, day and time run on separate cycles, so dates do not rise steadily: index 2800 is back
  // at day 1 of month 1. Day stops at 28, valid in every month.
  m.month = static_cast<uint16_t>(1 + index / 3000 % 12);
  m.day = static_cast<uint16_t>(1 + index / 100 % 28);
  m.hour = static_cast<uint16_t>(index / 60 % 24);
  m.minute = static_cast<uint16_t>(index % 60);
  m.second = static_cast<uint16_t>(random.below(30) * 2);

  char msgid[64];
  // Multiplying by an odd number modulo 2^32 is one-to-one, so no two indexes share an id. The
  // seed plays no part.
  std::snprintf(msgid, sizeof msgid, "MSGID: 2:5020/1 %08x", index * 2654435761u);
  m.kludges = {msgid, "PID: FidoGate 4.4.10", "TZUTC: 0100"};

  const std::string date = std::string(kMonthNames[m.month - 1]) + " " + two_digits(m.day) +
                           " 2026 " + two_digits(m.hour) + ":" + two_digits(m.minute);
  m.lines.push_back("FROM: " + from_person + " <" + from_address + ">");
  if (random.below(4) == 0) m.lines.push_back("REPLY-TO: " + from_address);
  m.lines.push_back("TO: " + m.to + " <" + mail_address(m.to, random) + ">");
  m.lines.push_back("SUBJECT: " + m.subject);
  m.lines.push_back("DATE: " + date);
  m.lines.emplace_back();

  // About 1 KB with the header block; one in ten 2 to 4 KB; one in two
  // hundred 12 KB.
  size_t body = 450 + random.below(400);
  if (index % 10 == 7) body = 2000 + random.below(2000);
  // Such an index ends in 1, so it never meets the case above.
  if (index % 200 == 111) body = 12000;
  add_body(m.lines, body, random);
  m.lines.push_back("-- ");
  m.lines.push_back(from_person);
  m.lines.emplace_back();
  return m;
}

}  // namespace morvalen::bench
