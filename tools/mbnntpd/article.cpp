// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/article.h"

#include <cstdio>

#include "msgbase/core/charset.h"
#include "msgbase/core/net_address.h"
#include "tools/mbnntpd/message_id.h"
#include "tools/mbtool/mbox_writer.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::nntpd {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Header values never carry a line end of their own, nor a NUL or TAB
// (the overview separates its fields by TAB).
std::string header_safe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\t' || c == '\0') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// encode_header_text folds long encoded words with LF and a blank; the
// values here are kept unfolded and folded only when sent.
std::string encoded(std::string_view text, std::string_view charset) {
  std::string out;
  for (char c : mbtool::encode_header_text(header_safe(text), charset)) {
    if (c != '\n') out += c;
  }
  return out;
}

// The field name of a control line's X-FTN- header: the FTS names that
// many gateways spell in mixed case, the rest as the line gives them.
std::string ftn_field_name(const std::string& keyword) {
  if (keyword == "SEEN-BY") return "X-FTN-Seen-By";
  if (keyword == "PATH") return "X-FTN-Path";
  if (keyword == "AREA") return "X-FTN-Area";
  std::string field;
  for (char c : keyword) {
    const auto u = static_cast<unsigned char>(c);
    field += (u > 32 && u < 127 && c != ':') ? c : '_';
  }
  return "X-FTN-" + (field.empty() ? std::string("_") : field);
}

// Formats whose headers hold no zones or points keep them in FMPT, TOPT
// and INTL lines; the gateway address needs them.
void complete(const Message& message, NetAddress* orig, NetAddress* dest) {
  mbtool::MessageRecord record;
  record.orig = message.orig;
  record.dest = message.dest;
  for (const std::string& line : message.control_lines) record.text += "\x01" + line + "\r";
  mbtool::complete_addresses(record);
  *orig = record.orig;
  *dest = record.dest;
}

int weekday(int y, int m, int d) {
  // Sakamoto's method: 0 = Sunday.
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + offsets[(m - 1) % 12] + d) % 7;
}

std::string zone_of(std::string_view tzutc) {
  while (!tzutc.empty() && tzutc.front() == ' ') tzutc.remove_prefix(1);
  while (!tzutc.empty() && tzutc.back() == ' ') tzutc.remove_suffix(1);
  char sign = '+';
  if (!tzutc.empty() && (tzutc.front() == '-' || tzutc.front() == '+')) {
    sign = tzutc.front();
    tzutc.remove_prefix(1);
  }
  if (tzutc.size() != 4) return "-0000";
  for (char c : tzutc) {
    if (c < '0' || c > '9') return "-0000";
  }
  const int hours = (tzutc[0] - '0') * 10 + (tzutc[1] - '0');
  const int minutes = (tzutc[2] - '0') * 10 + (tzutc[3] - '0');
  if (hours > 14 || minutes > 59) return "-0000";
  return std::string(1, sign) + std::string(tzutc);
}

std::string body_of(std::string_view text, int64_t* lines) {
  std::string body;
  body.reserve(text.size() + 16);
  *lines = 0;
  bool open_line = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR, LF and CR LF each end one line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      body += '\n';
      ++*lines;
      open_line = false;
    } else if (c != '\0') {
      body += c;
      open_line = true;
    }
  }
  if (open_line) {
    body += '\n';
    ++*lines;
  }
  return body;
}

std::string control_value_named(const Message& message, std::string_view keyword) {
  for (const std::string& line : message.control_lines) {
    if (mbtool::control_keyword(line) == keyword) return mbtool::control_value(line);
  }
  return {};
}

}  // namespace

std::string Article::head_text() const {
  std::string out;
  for (const auto& [name, value] : headers) {
    // Fold at blanks so that no line grows past what servers and readers
    // keep (998 octets); a value without blanks stays on its line.
    std::string line = name + ": ";
    size_t width = line.size();
    size_t start = 0;
    while (start < value.size()) {
      size_t end = value.find(' ', start + 1);
      if (end == std::string::npos) end = value.size();
      const std::string_view piece(value.data() + start, end - start);
      if (width + piece.size() > 78 && width > name.size() + 2 && piece.front() == ' ') {
        line += "\n";
        width = 0;
      }
      line += piece;
      width += piece.size();
      start = end;
    }
    out += line + "\n";
  }
  return out;
}

std::string Article::field(std::string_view name) const {
  const std::string wanted = lower(name);
  if (wanted == ":bytes") return std::to_string(bytes());
  if (wanted == ":lines") return std::to_string(lines);
  for (const auto& [n, value] : headers) {
    if (lower(n) == wanted) return value;
  }
  return {};
}

int64_t Article::bytes() const {
  int64_t total = 0;
  const std::string head = head_text();
  for (char c : head) total += c == '\n' ? 2 : 1;
  total += 2;  // the empty line
  for (char c : body) total += c == '\n' ? 2 : 1;
  return total;
}

std::string message_id_of(const Message& message, std::string_view newsgroup) {
  for (const std::string& line : message.control_lines) {
    if (mbtool::control_keyword(line) == "MSGID") {
      const std::string value = mbtool::control_value(line);
      if (!value.empty()) return message_id_for_msgid(value);
    }
  }
  return message_id_for_number(message.stored_number, newsgroup);
}

std::string rfc5322_date_with_zone(const DateTime& written, std::string_view tzutc) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DateTime d = written;
  // A date the base could not give is shown as the epoch rather than as a
  // date that a reader would reject.
  if (d.year < 1970 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) d = {1970, 1, 1, 0, 0, 0};
  if (d.hour > 23 || d.minute > 59 || d.second > 60) d.hour = d.minute = d.second = 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04u %02u:%02u:%02u %s", kDays[weekday(d.year, d.month, d.day)],
                d.day, kMonths[d.month - 1], d.year, d.hour, d.minute, d.second, zone_of(tzutc).c_str());
  return buffer;
}

Article make_article(const Message& message, const GroupConfig& group, const std::string& parent_id) {
  Charset charset;
  const std::string named = charset_name_in(message.control_lines);
  if (named.empty() || !find_charset(named, &charset)) {
    if (!find_charset(group.charset.empty() ? kDefaultCharset : group.charset, &charset)) {
      charset = Charset{"CP437", "IBM437", "CP437", 2};
    }
  }
  std::string from = message.from, to = message.to, subject = message.subject, text = message.text;
  std::string mime = charset.mime_name;
  if (group.utf8) {
    from = decode_to_utf8(from, charset).text;
    to = decode_to_utf8(to, charset).text;
    subject = decode_to_utf8(subject, charset).text;
    text = decode_to_utf8(text, charset).text;
    mime = "UTF-8";
  }
  NetAddress orig, dest;
  complete(message, &orig, &dest);

  Article article;
  article.message_id = message_id_of(message, group.newsgroup);
  auto add = [&](std::string name, std::string value) { article.headers.emplace_back(std::move(name), std::move(value)); };
  add("Path", "morvalen!not-for-mail");
  add("From", header_safe(mbtool::mailbox_header(header_safe(from), orig, mime)));
  add("Newsgroups", group.newsgroup);
  add("Subject", encoded(subject, mime));
  add("Date", rfc5322_date_with_zone(message.written, control_value_named(message, "TZUTC")));
  add("Message-ID", article.message_id);
  const std::string reply = control_value_named(message, "REPLY");
  if (!reply.empty()) {
    add("References", message_id_for_msgid(reply));
  } else if (!parent_id.empty()) {
    add("References", parent_id);
  }
  add("X-Comment-To", encoded(to, mime));
  if (!group.echomail) add("X-FTN-To", header_safe(mbtool::mailbox_header(header_safe(to), dest, mime)));
  for (const std::string& line : message.control_lines) {
    const std::string keyword = mbtool::control_keyword(line);
    if (keyword == "MSGID" || keyword == "REPLY") continue;  // in Message-ID and References
    add(ftn_field_name(keyword), encoded(mbtool::control_value(line), mime));
  }
  // SEEN-BY, PATH and Via, which follow the body in every format.
  for (const std::string& line : message.trailer) {
    add(ftn_field_name(mbtool::control_keyword(line)), encoded(mbtool::control_value(line), mime));
  }
  add("MIME-Version", "1.0");
  add("Content-Type", "text/plain; charset=" + mime);
  add("Content-Transfer-Encoding", "8bit");
  article.body = body_of(text, &article.lines);
  add("Lines", std::to_string(article.lines));
  // Bytes counts the whole article, itself included: the count is taken
  // again until its own digits no longer change it.
  const int64_t without = article.bytes();
  int64_t total = without;
  for (int i = 0; i < 3; ++i) {
    total = without + static_cast<int64_t>(std::string("Bytes: \r\n").size() + std::to_string(total).size());
  }
  add("Bytes", std::to_string(total));
  return article;
}

std::string overview_line(int64_t number, const Article& article) {
  std::string line = std::to_string(number);
  for (const char* name : {"Subject", "From", "Date", "Message-ID", "References"}) {
    line += '\t';
    line += article.field(name);
  }
  line += '\t' + std::to_string(article.bytes()) + '\t' + std::to_string(article.lines);
  return line;
}

void append_wire_block(std::string_view lf_text, std::string* out) {
  out->reserve(out->size() + lf_text.size() + lf_text.size() / 32 + 8);
  bool line_start = true;
  for (char c : lf_text) {
    if (line_start && c == '.') *out += '.';
    if (c == '\n') {
      *out += "\r\n";
      line_start = true;
    } else {
      *out += c;
      line_start = false;
    }
  }
  if (!line_start) *out += "\r\n";
}

}  // namespace morvalen::nntpd
