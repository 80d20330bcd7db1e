// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/article.h"

#include <cstdio>

#include "msgbase/core/charset.h"
#include "msgbase/core/net_address.h"
#include "tools/common/control_lines.h"
#include "tools/common/identity.h"
#include "tools/mbnntpd/message_id.h"

namespace morvalen::nntpd {
namespace {

// Turns a stored message into a news article and renders it for an NNTP reader as header text,
// overview line and dot-stuffed wire text. make_article settles the charset first, because the
// encoded fields and Content-Type both name it, then adds the headers in sending order, converts
// the body and counts lines and bytes last. An Article holds unfolded header values and a body
// with LF line ends. head_text folds the values, bytes() counts each LF as two octets and
// append_wire_block writes it as CR LF, so these three must keep agreeing. A header added after
// Bytes would make that stored count stale.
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
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t' || c == '\0') c = ' ';
  }
  return out;
}

// Values are kept unfolded here, encoded words apart by a blank, and
// folded only when sent.
std::string encoded(std::string_view text, std::string_view charset) {
  return common::encode_header_text(header_safe(text), charset, " ");
}

// The field name of a control line's X-FTN- header: the FTS names that
// many gateways spell in mixed case, the rest as the line gives them.
std::string ftn_field_name(std::string_view keyword) {
  if (keyword == "SEEN-BY") return "X-FTN-Seen-By";
  if (keyword == "PATH") return "X-FTN-Path";
  if (keyword == "AREA") return "X-FTN-Area";
  std::string field = "X-FTN-";
  for (char c : keyword) {
    const auto u = static_cast<unsigned char>(c);
    field += (u > 32 && u < 127 && c != ':') ? c : '_';
  }
  if (field.size() == 6) field += '_';
  return field;
}

// Folds a header as RFC 5322 allows: at blanks, so that no line grows past
// what servers and readers keep (998 octets); a value without blanks stays
// on its line. `sink` gets the pieces and the line ends (without the last).
template <typename Sink>
void fold_header(std::string_view name, std::string_view value, Sink& sink) {
  sink.text(name);
  sink.text(": ");
  size_t width = name.size() + 2;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find(' ', start + 1);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    if (width + piece.size() > 78 && width > name.size() + 2 && piece.front() == ' ') {
      sink.line_end();
      width = 0;
    }
    sink.text(piece);
    width += piece.size();
    start = end;
  }
}

struct TextSink {
  std::string* out;
  void text(std::string_view piece) { out->append(piece); }
  void line_end() { *out += '\n'; }
};

// Octets as sent: CR LF for every line end.
struct WireCount {
  int64_t bytes = 0;
  void text(std::string_view piece) { bytes += static_cast<int64_t>(piece.size()); }
  void line_end() { bytes += 2; }
};

int64_t header_wire_bytes(std::string_view name, std::string_view value) {
  WireCount count;
  fold_header(name, value, count);
  return count.bytes + 2;
}

// CR, LF and CR LF each end one line; NUL is dropped; a last line without
// its end gets one. `emit` sees the body a piece at a time: counting needs
// no copy of it.
template <typename Emit>
int64_t walk_body(std::string_view text, Emit emit) {
  int64_t lines = 0;
  bool open_line = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '\0') continue;
    if (i > start) {
      emit(text.substr(start, i - start), false);
      open_line = true;
    }
    if (c == '\0') {
      start = i + 1;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    emit(std::string_view(), true);
    ++lines;
    open_line = false;
    start = i + 1;
  }
  if (start < text.size()) {
    emit(text.substr(start), false);
    open_line = true;
  }
  if (open_line) {
    emit(std::string_view(), true);
    ++lines;
  }
  return lines;
}

std::string control_value_named(const Message& message, std::string_view keyword) {
  const auto value = common::control_value_of(message.control_lines, keyword);
  return value ? std::string(*value) : std::string();
}

common::CivilTime civil(const DateTime& d) { return {d.year, d.month, d.day, d.hour, d.minute, d.second}; }

// What an article shows of a message before its headers are made: the
// charset and the texts in it (UTF-8 for a group that converts), the
// addresses completed from the control lines.
struct Shown {
  std::string mime;
  std::string from, to, subject;
  std::string converted_text;  // set only when converted
  const std::string* text = nullptr;
  NetAddress orig, dest;
};

Shown shown(const Message& message, const GroupConfig& group) {
  Charset charset;
  if (!charset_in(message.control_lines, &charset)) {
    if (!find_charset(group.charset.empty() ? kDefaultCharset : group.charset, &charset)) {
      charset = Charset{"CP437", "IBM437", "CP437", 2};
    }
  }
  Shown s;
  s.mime = charset.mime_name;
  s.text = &message.text;
  if (group.utf8 && charset.chrs_level != 4) {
    s.from = decode_to_utf8(message.from, charset).text;
    s.to = decode_to_utf8(message.to, charset).text;
    s.subject = decode_to_utf8(message.subject, charset).text;
    s.converted_text = decode_to_utf8(message.text, charset).text;
    s.text = &s.converted_text;
    s.mime = "UTF-8";
  } else {
    s.from = message.from;
    s.to = message.to;
    s.subject = message.subject;
  }
  s.orig = message.orig;
  s.dest = message.dest;
  common::complete_addresses(message.control_lines, &s.orig, &s.dest);
  return s;
}

// Every header up to Lines and Bytes, in the order sent, to `add`.
template <typename Add>
void each_header(const Message& message, const GroupConfig& group, const std::string& parent_id, const Shown& s,
                 const std::string& message_id, Add&& add) {
  add("Path", "morvalen!not-for-mail");
  add("From", header_safe(common::mailbox_header(header_safe(s.from), s.orig, s.mime, " ")));
  add("Newsgroups", group.newsgroup);
  add("Subject", encoded(s.subject, s.mime));
  add("Date", common::rfc5322_date(civil(message.written), control_value_named(message, "TZUTC")));
  add("Message-ID", message_id);
  const std::string reply = control_value_named(message, "REPLY");
  if (!reply.empty()) {
    add("References", common::message_id_for_msgid(reply));
  } else if (!parent_id.empty()) {
    add("References", parent_id);
  }
  add("X-Comment-To", encoded(s.to, s.mime));
  if (!group.echomail) add("X-FTN-To", header_safe(common::mailbox_header(header_safe(s.to), s.dest, s.mime, " ")));
  for (const std::string& line : message.control_lines) {
    const std::string_view keyword = common::control_keyword(line);
    if (keyword == "MSGID" || keyword == "REPLY") continue;  // in Message-ID and References
    add(ftn_field_name(keyword), encoded(common::control_value(line), s.mime));
  }
  // SEEN-BY, PATH and Via, which follow the body in every format.
  for (const std::string& line : message.trailer) {
    add(ftn_field_name(common::control_keyword(line)), encoded(common::control_value(line), s.mime));
  }
  add("MIME-Version", "1.0");
  add("Content-Type", "text/plain; charset=" + s.mime);
  add("Content-Transfer-Encoding", "8bit");
}

// Bytes counts the whole article, itself included: the count is taken
// again until its own digits no longer change it.
int64_t total_bytes(int64_t without_bytes_header) {
  int64_t total = without_bytes_header;
  for (int i = 0; i < 3; ++i) {
    total = without_bytes_header + static_cast<int64_t>(std::string("Bytes: \r\n").size() + std::to_string(total).size());
  }
  return total;
}

}  // namespace

std::string Article::head_text() const {
  std::string out;
  TextSink sink{&out};
  for (const auto& [name, value] : headers) {
    fold_header(name, value, sink);
    out += '\n';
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
  int64_t total = 2;  // the empty line
  for (const auto& [name, value] : headers) total += header_wire_bytes(name, value);
  for (char c : body) total += c == '\n' ? 2 : 1;
  return total;
}

std::string message_id_of(const Message& message, std::string_view newsgroup) {
  const auto msgid = common::control_value_of(message.control_lines, "MSGID");
  if (msgid && !msgid->empty()) return common::message_id_for_msgid(*msgid);
  return message_id_for_number(message.stored_number, newsgroup);
}

std::string rfc5322_date_with_zone(const DateTime& written, std::string_view tzutc) {
  return common::rfc5322_date(civil(written), tzutc);
}

Article make_article(const Message& message, const GroupConfig& group, const std::string& parent_id) {
  const Shown s = shown(message, group);
  Article article;
  article.message_id = message_id_of(message, group.newsgroup);
  each_header(message, group, parent_id, s, article.message_id, [&](std::string_view name, std::string value) {
    article.headers.emplace_back(std::string(name), std::move(value));
  });
  article.body.reserve(s.text->size() + 16);
  article.lines = walk_body(*s.text, [&](std::string_view piece, bool line_end) {
    if (line_end) {
      article.body += '\n';
    } else {
      article.body.append(piece);
    }
  });
  article.headers.emplace_back("Lines", std::to_string(article.lines));
  article.headers.emplace_back("Bytes", std::to_string(total_bytes(article.bytes())));
  return article;
}

OverviewParts overview_parts(const Message& message, const GroupConfig& group, const std::string& parent_id) {
  const Shown s = shown(message, group);
  const std::string message_id = message_id_of(message, group.newsgroup);
  // The five fields the overview shows, and the size of everything else.
  std::string fields[5];
  static constexpr std::string_view kShown[5] = {"Subject", "From", "Date", "Message-ID", "References"};
  int64_t bytes = 2;  // the empty line after the head
  each_header(message, group, parent_id, s, message_id, [&](std::string_view name, const std::string& value) {
    bytes += header_wire_bytes(name, value);
    for (size_t i = 0; i < 5; ++i) {
      if (name == kShown[i] && fields[i].empty()) fields[i] = value;
    }
  });
  int64_t body_bytes = 0;
  const int64_t lines = walk_body(*s.text, [&](std::string_view piece, bool line_end) {
    body_bytes += line_end ? 2 : static_cast<int64_t>(piece.size());
  });
  bytes += body_bytes + header_wire_bytes("Lines", std::to_string(lines));
  OverviewParts parts;
  for (size_t i = 0; i < 5; ++i) {
    if (i > 0) parts.text += '\t';
    if (i == 3) {
      parts.id_offset = parts.text.size();
      parts.id_length = fields[i].size();
    }
    parts.text += fields[i];
  }
  parts.text += '\t' + std::to_string(total_bytes(bytes)) + '\t' + std::to_string(lines);
  return parts;
}

std::string overview_of(int64_t number, const Message& message, const GroupConfig& group,
                        const std::string& parent_id) {
  return std::to_string(number) + '\t' + overview_parts(message, group, parent_id).text;
}

std::string_view overview_field(std::string_view overview, size_t index) {
  for (size_t i = 0; i < index; ++i) {
    const size_t tab = overview.find('\t');
    if (tab == std::string_view::npos) return {};
    overview.remove_prefix(tab + 1);
  }
  return overview.substr(0, overview.find('\t'));
}

int overview_field_index(std::string_view name) {
  static constexpr std::string_view kFields[7] = {"subject",    "from",   "date",  "message-id",
                                                  "references", ":bytes", ":lines"};
  const std::string wanted = lower(name);
  for (int i = 0; i < 7; ++i) {
    if (wanted == kFields[i]) return i;
  }
  return -1;
}

std::string overview_line(int64_t number, const Article& article) {
  std::string line = std::to_string(number);
  // A missing field still gets its TAB, so the later columns keep their places.
  for (const char* name : {"Subject", "From", "Date", "Message-ID", "References"}) {
    line += '\t';
    line += article.field(name);
  }
  line += '\t' + std::to_string(article.bytes()) + '\t' + std::to_string(article.lines);
  return line;
}

void append_wire_block(std::string_view lf_text, std::string* out) {
  out->reserve(out->size() + lf_text.size() + lf_text.size() / 32 + 8);
  // Each call assumes that its text begins a new line. ".sig\n" is written as "..sig\r\n"; a text
  // cut in the middle of a line could get a dot doubled wrongly.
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
