// SPDX-License-Identifier: MIT
#include "tools/common/identity.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"
#include "tools/common/mime.h"

namespace morvalen::common {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_atext(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminating zero, so without the test for 0 a NUL byte would
  // count as allowed.
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// The high half of the byte comes first, in upper case: '@' (0x40) with prefix '=' gives "=40".
void append_hex(std::string& out, char prefix, unsigned char c) {
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Line ends are dropped only at the back, while spaces and tabs go at both ends. The result points
// into the caller's text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Tabs, line breaks and DEL fail as well as bytes beyond ASCII, so text with a newline in it is
// encoded rather than written raw. Empty text passes.
bool is_plain_header_text(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  // An encoded-word look-alike would be decoded by readers.
  return text.find("=?") == std::string_view::npos;
}

// The upper limit of 9999 matters to iso8601_date, which has room for exactly four year digits.
bool valid_date(const CivilTime& t) {
  return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
}

// A bad date replaces the whole value, its time included, so month 13 at 14:05 becomes 1970-01-01
// 00:00:00. A bad time resets all three time fields but keeps the date. Second 60 is let through
// for leap seconds.
CivilTime shown_time(CivilTime t) {
  if (!valid_date(t)) t = CivilTime{};
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60) {
    t.hour = t.minute = t.second = 0;
  }
  return t;
}

// A value escaped into a dot-atom: "=XX" for every byte that may not stand
// there, "=" itself included, and a "." at either end or after another.
std::string escaped_atom(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '.') {
      // The test looks at the input, not at what was written: in ".a..b." the first dot is at an
      // end, the second follows "a" and stays, the third follows a dot and the last is at an end,
      // which gives "=2Ea.=2Eb=2E".
      if (i != 0 && i + 1 != value.size() && value[i - 1] != '.') {
        out += '.';
      } else {
        append_hex(out, '=', c);
      }
    } else if (is_atext(c) && c != '=') {
      // "=" is legal in an atom but starts an escape here. Left bare, a value holding "=41" would
      // come back from unescaped() as "A".
      out += static_cast<char>(c);
    } else {
      append_hex(out, '=', c);
    }
  }
  return out;
}

// The inverse of escaped_atom when the prefix is '='; '%' serves the "@fidonet" ids. "=3A" becomes
// 3 * 16 + 10 = 58, a colon. A prefix without two hex digits after it is copied as it stands, so
// malformed input is never refused.
std::string unescaped(std::string_view text, char prefix) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == prefix && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Folds ASCII letters only and by hand, so the result doesn't depend on the locale.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- Latin letters for a name beyond ASCII ----

// U+00C0 to U+00FF; "" drops the character (× ÷).
const char* const kLatin1[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "Th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};
// U+0100 to U+017F, one letter each (Latin Extended-A without accents).
constexpr char kLatinA[] =
    "AaAaAaCcCcCcCcDd" "DdEeEeEeEeEeGgGg" "GgGgHhHhIiIiIiIi" "IiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo" "OoOoRrRrRrSsSsSs" "SsTtTtTtUuUuUuUu" "UuUuWwYyYZzZzZzs";
// U+0410 to U+044F: the Russian alphabet, upper then lower case.
const char* const kCyrillic[64] = {
    "A", "B", "V", "G", "D", "E", "Zh", "Z", "I", "Y", "K", "L", "M", "N", "O", "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "", "Y", "", "E", "Yu", "Ya",
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya"};

// The range checks double as the table bounds: U+0418 is entry 8 of kCyrillic, "I", and U+0141 is
// entry 65 of kLatinA, "L". An empty result means the character is dropped from the name.
std::string latin_letters(uint32_t code) {
  if (code >= 0xC0 && code <= 0xFF) return kLatin1[code - 0xC0];
  if (code >= 0x100 && code <= 0x17F) return std::string(1, kLatinA[code - 0x100]);
  if (code >= 0x410 && code <= 0x44F) return kCyrillic[code - 0x410];
  switch (code) {
    case 0x401: return "Yo";  // Ё
    case 0x451: return "yo";
    case 0x404: return "Ye";  // Є (Ukrainian)
    case 0x454: return "ye";
    case 0x406: return "I";   // І
    case 0x456: return "i";
    case 0x407: return "Yi";  // Ї
    case 0x457: return "yi";
    case 0x40E: return "U";   // Ў (Belarusian)
    case 0x45E: return "u";
    case 0x490: return "G";   // Ґ
    case 0x491: return "g";
    default: return {};
  }
}

// UTF-8 text in ASCII: what has Latin letters gets them, the rest is left out.
std::string in_ascii(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A stray continuation byte (0x80 to 0xBF) gets length 1: it is stepped over and writes
    // nothing, so the loop still moves on.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is dropped; decoding it would read past the view.
    if (i + length > utf8.size()) break;
    // The mask removes the length bits of the lead byte, and each following byte adds six bits: D0
    // 98 gives (0x10 << 6) | 0x18 = 0x418, which latin_letters turns into "I".
    uint32_t code = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (length > 1) out += latin_letters(code);
    i += length;
  }
  return out;
}

}  // namespace

// ---- Dates ----

std::string utc_offset_of(std::string_view tzutc) {
  // This has to come first: it turns away an empty value, on which front() below would be
  // undefined.
  if (!tzutc_minutes(tzutc)) return {};
  // The digits as written, so that "-0000" keeps its sign.
  tzutc = trimmed(tzutc);
  // A value without a sign is east of UTC, so "0100" becomes "+0100". A written sign is taken off
  // below so that it isn't doubled.
  const char sign = tzutc.front() == '-' ? '-' : '+';
  if (tzutc.front() == '-' || tzutc.front() == '+') tzutc.remove_prefix(1);
  // Appended, not joined with +: GCC 12 misreports an overlap in inlined
  // temporary chains at -O3.
  std::string offset(1, sign);
  offset.append(tzutc);
  return offset;
}

std::string rfc5322_date(const CivilTime& written, std::string_view tzutc) {
  // Cleaning comes before the weekday and month names are looked up, so those calls get a month
  // from 1 to 12 whatever the message held.
  const CivilTime d = shown_time(written);
  std::string zone = utc_offset_of(tzutc);
  if (zone.empty()) zone = "-0000";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %s",
                weekday_name(d.year, d.month, d.day).c_str(), d.day, month_name(d.month).c_str(), d.year,
                d.hour, d.minute, d.second, zone.c_str());
  return buffer;
}

std::string iso8601_date(const CivilTime& written, std::string_view tzutc) {
  // Must be tested on the value as written, because shown_time would turn a bad date into the
  // epoch and hide it.
  if (!valid_date(written)) return {};
  const CivilTime d = shown_time(written);
  // Digit by digit: an export writes one for every message.
  char text[25];
  // Fills the field from its last digit back, which pads with zeros on the left: month 4 in width
  // 2 writes '4', then '0'.
  auto digits = [&text](size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  digits(0, d.year, 4);
  text[4] = '-';
  digits(5, d.month, 2);
  text[7] = '-';
  digits(8, d.day, 2);
  text[10] = 'T';
  digits(11, d.hour, 2);
  text[13] = ':';
  digits(14, d.minute, 2);
  text[16] = ':';
  digits(17, d.second, 2);
  // 19 characters are the date and time alone; the offset adds six ("+01:00") and fills the array
  // to its last byte. There is no room for a terminator, hence the explicit length on return.
  size_t length = 19;
  if (!tzutc.empty()) {
    const std::string zone = utc_offset_of(tzutc);
    if (!zone.empty()) {
      // Relies on utc_offset_of returning a sign and four digits, and puts the colon between hours
      // and minutes: "+0100" becomes "+01:00".
      text[19] = zone[0];
      text[20] = zone[1];
      text[21] = zone[2];
      text[22] = ':';
      text[23] = zone[3];
      text[24] = zone[4];
      length = 25;
    }
  }
  return std::string(text, length);
}

// ---- Names and addresses ----

namespace {

// <local@domain>, appended piece by piece (see fidonet_domain).
std::string angle_addr(std::string_view local, std::string_view domain) {
  std::string id;
  id.reserve(local.size() + domain.size() + 3);
  id += '<';
  id += local;
  id += '@';
  id += domain;
  id += '>';
  return id;
}

}  // namespace

std::string fidonet_domain(const NetAddress& a) {
  // Appended piece by piece: GCC 12 misreports an overlap in inlined
  // "literal" + temporary chains at -O3.
  std::string domain;
  if (a.point != 0) {
    domain += 'p';
    domain += std::to_string(a.point);
    domain += '.';
  }
  // The order is the reverse of the written address: 2:5020/1.5 becomes
  // p5.f1.n5020.z2.fidonet.org. Only a zero point is left out; a zero node, net or zone is still
  // written.
  for (const auto& [letter, number] : {std::pair{'f', a.node}, std::pair{'n', a.net}, std::pair{'z', a.zone}}) {
    domain += letter;
    domain += std::to_string(number);
    domain += '.';
  }
  domain += "fidonet.org";
  return domain;
}

bool address_of_fidonet_domain(std::string_view domain, NetAddress* address) {
  std::string lower;
  // sscanf matches the letters p, f, n and z exactly, so the domain is lowered first.
  for (char c : domain) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  unsigned point = 0, node = 0, net = 0, zone = 0;
  char end[32] = {0};
  // The width 31 leaves room for the terminator in end[32]. All five conversions must succeed,
  // otherwise the form without a point is tried.
  int taken = std::sscanf(lower.c_str(), "p%u.f%u.n%u.z%u.%31s", &point, &node, &net, &zone, end);
  if (taken != 5) {
    point = 0;
    taken = std::sscanf(lower.c_str(), "f%u.n%u.z%u.%31s", &node, &net, &zone, end);
    if (taken != 4) return false;
  }
  // The range is checked while the numbers are still unsigned int; cast first, node 65537 would
  // turn into 1. *address is written only on success.
  if (std::string_view(end) != "fidonet.org" || zone > 65535 || net > 65535 || node > 65535 || point > 65535) {
    return false;
  }
  *address = NetAddress{static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
                        static_cast<uint16_t>(point)};
  return true;
}

std::string mailbox_local_part(std::string_view name, std::string_view charset) {
  std::string ascii;
  bool plain = true;
  for (char c : name) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    ascii = std::string(name);
  } else {
    // Escapes of bytes beyond ASCII ("=D0=98") would only be noise to
    // a reader, and an address a newsreader copies into a reply: the
    // name is in the display part anyway.
    Charset known;
    // Three ways to ASCII, best first: by the named charset, as UTF-8 if the bytes happen to be
    // valid, and otherwise by dropping every byte beyond ASCII.
    if (find_charset(charset, &known)) {
      ascii = in_ascii(decode_to_utf8(name, known).text);
    } else if (is_utf8(name)) {
      ascii = in_ascii(name);
    } else {
      for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
      }
    }
  }
  std::string local;
  for (size_t i = 0; i < ascii.size(); ++i) {
    const auto c = static_cast<unsigned char>(ascii[i]);
    if (c == ' ') {
      local += '_';
    } else if (c == '.') {
      // Position is judged in the transliterated text, so a dot that comes to stand first or last
      // because letters around it were dropped is escaped too.
      const bool allowed = i > 0 && i + 1 < ascii.size() && !local.empty() && local.back() != '.';
      if (allowed) {
        local += '.';
      } else {
        append_hex(local, '=', c);
      }
    } else if (is_atext(c)) {
      // "=" passes unescaped here, unlike in escaped_atom: the names "a=40" and "a@" both give
      // "a=40", so a local part can't be turned back into its name.
      local += static_cast<char>(c);
    } else {
      append_hex(local, '=', c);
    }
  }
  return local.empty() ? "UUCP" : local;
}

std::string fidonet_internet_address(std::string_view name, const NetAddress& address, std::string_view charset) {
  return mailbox_local_part(name, charset) + "@" + fidonet_domain(address);
}

std::string encode_header_text(std::string_view text, std::string_view charset, std::string_view separator) {
  if (is_plain_header_text(text)) return std::string(text);
  // Encoded words of at most 75 characters each (RFC 2047 2).
  const std::string prefix = "=?" + std::string(charset) + "?Q?";
  std::string out, word;
  // Does nothing for an empty word, so no empty encoded word is written, and the separator stands
  // only between words.
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += separator;
    out += prefix + word + "?=";
    word.clear();
  };
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    std::string piece;
    if (c == ' ') {
      // In Q encoding a bare "_" means a space, which is why a real underscore falls through to
      // the hex branch and becomes "=5F".
      piece = "_";
    } else if (c < 0x80 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            std::strchr("!*+-/", c) != nullptr)) {
      piece = std::string(1, ch);
    } else {
      append_hex(piece, '=', c);
    }
    // The 2 stands for the closing "?=". With the prefix "=?UTF-8?Q?" of 10 characters, 63 are
    // left for content. Pieces are added whole, so an "=XX" is never split between two words.
    if (prefix.size() + word.size() + piece.size() + 2 > 75) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string mailbox_header(std::string_view name, const NetAddress& address, std::string_view charset,
                           std::string_view separator) {
  std::string display;
  if (is_plain_header_text(name)) {
    display = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') display += '\\';
      display += c;
    }
    display += "\"";
  } else {
    // No quotes here, because an encoded word inside a quoted string isn't decoded by readers.
    display = encode_header_text(name, charset, separator);
  }
  return display + " <" + fidonet_internet_address(name, address, charset) + ">";
}

// ---- Message-IDs ----

std::string message_id_for_msgid(std::string_view msgid_value) {
  const std::string_view value = trimmed(msgid_value);
  const size_t space = value.find(' ');
  if (space != std::string_view::npos) {
    const std::string_view origin = value.substr(0, space);
    const std::string_view serial = value.substr(space + 1);
    NetAddress address;
    // Only when the id leads back to exactly this value: an address as
    // address_to_text writes it, one serial of plain characters.
    bool plain_serial = !serial.empty();
    for (char c : serial) {
      const auto u = static_cast<unsigned char>(c);
      // A serial with "=" can't take the gateway form, since msgid_for_message_id would decode
      // "a=41" to "aA". A space fails is_atext, so a second word also leads to the escaped form.
      plain_serial = plain_serial && is_atext(u) && c != '=' && c != '%';
    }
    // Writing the parsed address out again and comparing catches spellings that would be lost:
    // "2:5020/1.0" would come back as "2:5020/1".
    if (plain_serial && origin.find('/') != std::string_view::npos && parse_address(origin, NetAddress{}, &address) &&
        address.zone != 0 && address_to_text(address) == origin) {
      return angle_addr(serial, fidonet_domain(address));
    }
  }
  return angle_addr(escaped_atom(value), "fidonet.invalid");
}

std::optional<std::string> msgid_for_message_id(std::string_view message_id) {
  std::string_view id = trimmed(message_id);
  if (id.size() < 3 || id.front() != '<' || id.back() != '>') return std::nullopt;
  id = id.substr(1, id.size() - 2);
  // Escaping turns an "@" inside the value into "=40", so in ids made here the last "@" is the
  // only one. An id with nothing before it is refused.
  const size_t at = id.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view local = id.substr(0, at);
  const std::string_view domain = id.substr(at + 1);
  NetAddress address;
  if (address_of_fidonet_domain(domain, &address)) return address_to_text(address) + " " + unescaped(local, '=');
  if (same_letters(domain, "fidonet.invalid")) return unescaped(local, '=');
  // The form the news server gave before: "%XX" escapes, "@fidonet".
  if (domain == "fidonet") return unescaped(local, '%');
  return std::nullopt;
}

}  // namespace morvalen::common
