// SPDX-License-Identifier: MIT
#include "tools/mbtool/mbox_writer.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"
#include "tools/common/control_lines.h"

namespace morvalen::mbtool {
namespace {

// Turns a stored message into one mbox entry that split_mbox can take apart again. mbox_entry
// leads: it completes the addresses on a copy, parses the date, writes the mail headers, repeats
// the control lines as X-FTN headers and then writes the body line by line through
// quote_from_line. Dates pass through CivilDate, filled by parse_message_date and printed by
// asctime_date for the "From " line and by rfc5322_date for the Date header.
bool read_digits(const std::string& text, size_t pos, int* value) {
  if (pos + 2 > text.size()) return false;
  if (!std::isdigit(static_cast<uint8_t>(text[pos])) ||
      !std::isdigit(static_cast<uint8_t>(text[pos + 1]))) {
    return false;
  }
  *value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  return true;
}

// The TZUTC value of a message, for its Date.
std::string tzutc_of(const MessageRecord& message) {
  return std::string(common::control_value_of(message.control_lines, "TZUTC").value_or(""));
}

}  // namespace

// Strict on the date, lenient on the time: a bad date returns false with out untouched, but a bad
// time alone does not make the call fail.
bool parse_message_date(const std::string& date, const std::string& time, CivilDate* out) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  // The length check comes first, as it makes the two separator positions and all six digits
  // readable.
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return false;
  if (!read_digits(date, 0, &month) || !read_digits(date, 3, &day) ||
      !read_digits(date, 6, &year)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  int second = 0;
  std::string t = time;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  // A one-digit hour gets its zero, so " 9:07", its space already removed, becomes "09:07" and
  // fits the fixed positions below.
  if (t.size() >= 2 && t[1] == ':') t.insert(t.begin(), '0');
  if (t.size() >= 5 && t[2] == ':' && read_digits(t, 0, &hour) && read_digits(t, 3, &minute)) {
    // Seconds where the format keeps them, as the news server shows them.
    if (t.size() >= 8 && t[5] == ':' && !read_digits(t, 6, &second)) second = 0;
    // One field out of range clears all three: "24:00" gives 00:00:00.
    if (hour > 23 || minute > 59 || second > 59) hour = minute = second = 0;
  }
  // 79 becomes 2079 and 80 becomes 1980.
  out->year = year < 80 ? 2000 + year : 1900 + year;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  return true;
}

std::string asctime_date(const CivilDate& d) {
  char buffer[64];
  // The day is padded with a space, not a zero, as asctime does: "Jan  5".
  std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %04d",
                weekday_name(d.year, d.month, d.day).c_str(), month_name(d.month).c_str(), d.day,
                d.hour, d.minute, d.second, d.year);
  return buffer;
}

std::string charset_from_chrs(std::string_view chrs_value) {
  const size_t start = chrs_value.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "unknown-8bit";
  Charset charset;
  // Only the first word is looked up: "CP866 2" is cut at the blank to "CP866". Without a blank,
  // the length is large and substr takes the rest.
  if (!find_charset(chrs_value.substr(start, chrs_value.find_first_of(" \t", start) - start),
                    &charset)) {
    return "unknown-8bit";
  }
  return charset.mime_name;
}

std::string quote_from_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  // The space belongs to the match, so a line that is just "From" stays unquoted. Lines already
  // quoted get one more ">", or the reader would strip a ">" that was in the text.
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
  std::string entry = "From " + fidonet_internet_address(message.from, message.orig, charset) + " " +
                      asctime_date(date) + "\n";
  entry += "From: " + mailbox_header(message.from, message.orig, charset) + "\n";
  entry += "To: " + mailbox_header(message.to, message.dest, charset) + "\n";
  entry += "Subject: " + encode_header_text(message.subject, charset) + "\n";
  // A message whose date cannot be parsed gets no Date header.
  if (dated) entry += "Date: " + rfc5322_date(date, tzutc_of(message)) + "\n";
  for (const std::string& line : message.control_lines) {
    std::string keyword = control_keyword(line);
    std::string value = control_value(line);
    // MSGID and REPLY are written twice, as the mail header for threading and below as X-FTN with
    // the FidoNet value.
    if (keyword == "MSGID") {
      entry += "Message-ID: " + message_id_for_msgid(value) + "\n";
    } else if (keyword == "REPLY") {
      entry += "In-Reply-To: " + message_id_for_msgid(value) + "\n";
    }
    std::string field;
    for (char c : keyword) {
      auto u = static_cast<uint8_t>(c);
      // A header name may hold only printable ASCII without the colon, which would end it early.
      // Byte 0x81 (129) becomes "_".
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
    // Control lines are left out of the body.
    if (line.is_control()) continue;
    // "a\nFrom b" leaves as "a" and ">From b". A line without an LF, even an empty one, goes round
    // once.
    for (std::string_view rest = line.text;;) {
      const size_t lf = rest.find('\n');
      entry += quote_from_line(rest.substr(0, lf)) + "\n";
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  // split_mbox accepts a "From " line only after an empty line, so the next entry depends on this
  // one.
  entry += "\n";
  return entry;
}

}  // namespace morvalen::mbtool
