// SPDX-License-Identifier: MIT
#include "tools/mbtool/mbox_writer.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"

namespace morvalen::mbtool {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool is_atext(uint8_t c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  return std::isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

void append_hex(std::string& out, char prefix, uint8_t c) {
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

bool is_plain_header_text(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  // An encoded-word look-alike would be decoded by readers.
  return text.find("=?") == std::string_view::npos;
}

// Sunday = 0, for the proleptic Gregorian calendar.
int weekday(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + offsets[(month - 1) % 12] + day) % 7;
}

bool read_digits(const std::string& text, size_t pos, int* value) {
  if (pos + 2 > text.size()) return false;
  if (!std::isdigit(static_cast<uint8_t>(text[pos])) ||
      !std::isdigit(static_cast<uint8_t>(text[pos + 1]))) {
    return false;
  }
  *value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  return true;
}

// An id part made of dot-atom characters only.
std::string id_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (is_atext(c) && c != '=') {
      out += ch;
    } else {
      append_hex(out, '=', c);
    }
  }
  return out.empty() ? "none" : out;
}

}  // namespace

std::string fidonet_domain(const NetAddress& a) {
  std::string domain;
  if (a.point != 0) {
    domain += 'p';
    domain += std::to_string(a.point);
    domain += '.';
  }
  domain += 'f';
  domain += std::to_string(a.node);
  domain += ".n";
  domain += std::to_string(a.net);
  domain += ".z";
  domain += std::to_string(a.zone);
  domain += ".fidonet.org";
  return domain;
}

std::string fidonet_internet_address(std::string_view name, const NetAddress& address) {
  std::string local;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c == ' ') {
      local += '_';
    } else if (c == '.') {
      bool allowed = i > 0 && i + 1 < name.size() && !local.empty() && local.back() != '.';
      if (allowed) {
        local += '.';
      } else {
        append_hex(local, '=', c);
      }
    } else if (is_atext(c)) {
      local += static_cast<char>(c);
    } else {
      append_hex(local, '=', c);
    }
  }
  if (local.empty()) local = "UUCP";
  return local + "@" + fidonet_domain(address);
}

std::string encode_header_text(std::string_view text, std::string_view charset) {
  if (is_plain_header_text(text)) return std::string(text);
  // Encoded words of at most 75 characters each, separated by folding.
  const std::string prefix = "=?" + std::string(charset) + "?Q?";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += prefix + word + "?=";
    word.clear();
  };
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    std::string piece;
    if (c == ' ') {
      piece = "_";
    } else if (std::isalnum(c) || std::string_view("!*+-/").find(ch) != std::string_view::npos) {
      if (c < 0x80) piece = std::string(1, ch);
    }
    if (piece.empty()) append_hex(piece, '=', c);
    if (prefix.size() + word.size() + piece.size() + 2 > 75) flush();
    word += piece;
  }
  flush();
  // Header lines in the mbox use LF ends like the rest of the file.
  std::string folded;
  for (char ch : out) {
    if (ch != '\r') folded += ch;
  }
  return folded;
}

std::string mailbox_header(std::string_view name, const NetAddress& address,
                           std::string_view charset) {
  std::string display;
  if (is_plain_header_text(name)) {
    display = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') display += '\\';
      display += c;
    }
    display += "\"";
  } else {
    display = encode_header_text(name, charset);
  }
  return display + " <" + fidonet_internet_address(name, address) + ">";
}

bool parse_message_date(const std::string& date, const std::string& time, CivilDate* out) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return false;
  if (!read_digits(date, 0, &month) || !read_digits(date, 3, &day) ||
      !read_digits(date, 6, &year)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::string t = normalise_time(time);
  if (t.size() == 5 && t[2] == ':' && read_digits(t, 0, &hour) && read_digits(t, 3, &minute)) {
    if (hour > 23 || minute > 59) hour = minute = 0;
  }
  out->year = year < 80 ? 2000 + year : 1900 + year;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = 0;
  return true;
}

std::string rfc5322_date(const CivilDate& d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d -0000",
                kWeekdays[weekday(d.year, d.month, d.day)], d.day, month_name(d.month).c_str(),
                d.year, d.hour, d.minute, d.second);
  return buffer;
}

std::string asctime_date(const CivilDate& d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %04d",
                kWeekdays[weekday(d.year, d.month, d.day)], month_name(d.month).c_str(), d.day,
                d.hour, d.minute, d.second, d.year);
  return buffer;
}

std::string charset_from_chrs(std::string_view chrs_value) {
  const size_t start = chrs_value.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "unknown-8bit";
  Charset charset;
  if (!find_charset(chrs_value.substr(start, chrs_value.find_first_of(" \t", start) - start),
                    &charset)) {
    return "unknown-8bit";
  }
  return charset.mime_name;
}

std::string message_id_from_msgid(std::string_view value) {
  size_t space = value.find(' ');
  std::string_view origin = value.substr(0, space);
  std::string_view serial =
      space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
  while (!serial.empty() && serial.front() == ' ') serial.remove_prefix(1);
  std::string_view address_text = origin.substr(0, origin.find('@'));
  NetAddress address;
  if (!serial.empty() && address_text.find('/') != std::string_view::npos &&
      parse_address(address_text, NetAddress{}, &address)) {
    std::string id = "<";
    id += id_text(serial);
    id += '@';
    id += fidonet_domain(address);
    id += '>';
    return id;
  }
  std::string id = "<";
  id += id_text(value);
  id += "@fidonet.invalid>";
  return id;
}

std::string quote_from_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  if (line.substr(i, 5) == "From ") {
    std::string quoted = ">";
    quoted += line;
    return quoted;
  }
  return std::string(line);
}

std::string mbox_entry(const MessageRecord& stored, const std::string& charset) {
  MessageRecord message = stored;
  complete_addresses(message);
  std::vector<TextLine> lines = split_text(message.text);

  CivilDate date;
  bool dated = parse_message_date(message.date, message.time, &date);
  std::string entry = "From " + fidonet_internet_address(message.from, message.orig) + " " +
                      asctime_date(date) + "\n";
  entry += "From: " + mailbox_header(message.from, message.orig, charset) + "\n";
  entry += "To: " + mailbox_header(message.to, message.dest, charset) + "\n";
  entry += "Subject: " + encode_header_text(message.subject, charset) + "\n";
  if (dated) entry += "Date: " + rfc5322_date(date) + "\n";
  for (const std::string& line : message.control_lines) {
    std::string keyword = control_keyword(line);
    std::string value = control_value(line);
    if (keyword == "MSGID") {
      entry += "Message-ID: " + message_id_from_msgid(value) + "\n";
    } else if (keyword == "REPLY") {
      entry += "In-Reply-To: " + message_id_from_msgid(value) + "\n";
    }
    std::string field;
    for (char c : keyword) {
      auto u = static_cast<uint8_t>(c);
      field += (u > 32 && u < 127 && c != ':') ? c : '_';
    }
    if (field.empty()) field = "_";
    entry += "X-FTN-" + field + ": " + encode_header_text(value, charset) + "\n";
  }
  entry += "MIME-Version: 1.0\n";
  entry += "Content-Type: text/plain; charset=" + charset + "\n";
  entry += "Content-Transfer-Encoding: 8bit\n";
  entry += "\n";
  // A reader of the mbox ends a line at an LF wherever it stands, so the LF
  // that a stored line may hold ends a line here too, before the "From "
  // quoting looks at it: no stored text can begin a message of its own.
  for (const TextLine& line : lines) {
    if (line.is_control()) continue;
    for (std::string_view rest = line.text;;) {
      const size_t lf = rest.find('\n');
      entry += quote_from_line(rest.substr(0, lf)) + "\n";
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  entry += "\n";
  return entry;
}

}  // namespace morvalen::mbtool
