// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/article_parser.h"

#include <algorithm>
#include <cstdint>

#include "msgbase/core/charset.h"

namespace morvalen::nntpd {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string lower_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_ascii(c);
  return lower;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A field name is printable US-ASCII without the colon (RFC 5322 2.2).
bool valid_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || c == ':') return false;
  }
  return true;
}

// The next line of `text` from `*position` without its LF (and a CR before it).
std::string_view next_line(std::string_view text, size_t* position) {
  const size_t start = *position;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  *position = end < text.size() ? end + 1 : end;
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits the header section into unfolded fields. Sets *body_start to
// where the body begins (after the empty line, or the end of text).
bool read_headers(std::string_view text, const ArticleLimits& limits,
                  std::vector<ArticleHeader>* headers, size_t* body_start, std::string* reason) {
  size_t position = 0;
  size_t line_number = 0;
  while (position < text.size()) {
    std::string_view line = next_line(text, &position);
    ++line_number;
    if (line.empty()) break;
    if (is_blank(line.front())) {
      // A folded continuation belongs to the field before it (RFC 5322 2.2.3).
      if (headers->empty()) {
        *reason = "the article begins with a continuation line";
        return false;
      }
      std::string& value = headers->back().value;
      if (value.size() + line.size() > limits.max_header_bytes) {
        *reason = "header " + headers->back().name + " is longer than " +
                  std::to_string(limits.max_header_bytes) + " bytes";
        return false;
      }
      value += ' ';
      value += trim_blanks(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !valid_field_name(line.substr(0, colon))) {
      *reason = "line " + std::to_string(line_number) + " of the header is not a header field";
      return false;
    }
    if (headers->size() >= limits.max_headers) {
      *reason = "the article has more than " + std::to_string(limits.max_headers) + " headers";
      return false;
    }
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (value.size() > limits.max_header_bytes) {
      *reason = "header " + std::string(line.substr(0, colon)) + " is longer than " +
                std::to_string(limits.max_header_bytes) + " bytes";
      return false;
    }
    headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  // Folded values gained their blanks one line at a time; drop those at the end.
  for (ArticleHeader& header : *headers) header.value = std::string(trim_blanks(header.value));
  *body_start = position;
  return true;
}

// One parameter value of a MIME header ("charset=\"utf-8\"" gives utf-8).
std::string mime_parameter(std::string_view value, std::string_view name) {
  size_t position = value.find(';');
  while (position != std::string_view::npos && position < value.size()) {
    std::string_view rest = trim_blanks(value.substr(position + 1));
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return {};
    std::string_view key = trim_blanks(rest.substr(0, equals));
    std::string_view after = trim_blanks(rest.substr(equals + 1));
    std::string parsed;
    size_t consumed = 0;
    if (!after.empty() && after.front() == '"') {
      size_t i = 1;
      for (; i < after.size() && after[i] != '"'; ++i) {
        if (after[i] == '\\' && i + 1 < after.size()) ++i;
        parsed += after[i];
      }
      consumed = std::min(after.size(), i + 1);
    } else {
      while (consumed < after.size() && after[consumed] != ';' && !is_blank(after[consumed])) {
        parsed += after[consumed++];
      }
    }
    if (same_letters(key, name)) return parsed;
    const size_t next = after.substr(consumed).find(';');
    if (next == std::string_view::npos) return {};
    value = after.substr(consumed + next);
    position = 0;
  }
  return {};
}

// The media type of a Content-Type value, lower case ("text/plain").
std::string media_type(std::string_view value) {
  return lower_text(trim_blanks(value.substr(0, value.find(';'))));
}

bool decode_body(const ParsedArticle& article, std::string_view raw, std::string* body,
                 std::string* reason) {
  const std::string* encoding = article.header("Content-Transfer-Encoding");
  const std::string kind = encoding ? lower_text(trim_blanks(*encoding)) : "7bit";
  if (kind == "7bit" || kind == "8bit" || kind == "binary") {
    body->assign(raw);
  } else if (kind == "quoted-printable") {
    if (!decode_quoted_printable(raw, body)) {
      *reason = "the body is not valid quoted-printable";
      return false;
    }
  } else if (kind == "base64") {
    if (!decode_base64(raw, body)) {
      *reason = "the body is not valid base64";
      return false;
    }
  } else {
    *reason = "unknown Content-Transfer-Encoding " + kind;
    return false;
  }
  // Line ends become LF whatever the encoding carried.
  std::string lf;
  lf.reserve(body->size());
  for (size_t i = 0; i < body->size(); ++i) {
    if ((*body)[i] == '\r' && i + 1 < body->size() && (*body)[i + 1] == '\n') continue;
    lf += (*body)[i];
  }
  *body = std::move(lf);
  return true;
}

void split_newsgroups(std::string_view value, std::vector<std::string>* groups) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string group(trim_blanks(value.substr(start, comma - start)));
    if (!group.empty() && std::find(groups->begin(), groups->end(), group) == groups->end()) {
      groups->push_back(std::move(group));
    }
    start = comma + 1;
  }
}

bool valid_newsgroup(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127 || c == '*' || c == '?' || c == '[' || c == '\\' || c == '!') {
      return false;
    }
  }
  return !name.empty();
}

void split_references(std::string_view value, std::vector<std::string>* references) {
  size_t position = 0;
  while (position < value.size()) {
    const size_t open = value.find('<', position);
    if (open == std::string_view::npos) break;
    const size_t close = value.find('>', open);
    if (close == std::string_view::npos) break;
    references->emplace_back(value.substr(open, close - open + 1));
    position = close + 1;
  }
}

// Text that is not UTF-8, read in the charset named (Latin-1 when none is known).
std::string as_utf8(std::string_view text, std::string_view charset_name) {
  if (is_utf8(text)) return std::string(text);
  Charset charset;
  if (charset_name.empty() || !find_charset(charset_name, &charset)) {
    if (!find_charset("ISO-8859-1", &charset)) return std::string(text);
  }
  return decode_to_utf8(text, charset).text;
}

// Decodes the encoded-word starting at `text` ("=?cs?Q?...?="). Sets
// *length to the bytes it spans; false when it is not one.
bool decode_encoded_word(std::string_view text, std::string* decoded, size_t* length) {
  if (text.size() < 8 || text.substr(0, 2) != "=?") return false;
  const size_t charset_end = text.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= text.size()) return false;
  if (text[charset_end + 2] != '?') return false;
  const char kind = lower_ascii(text[charset_end + 1]);
  const size_t data_start = charset_end + 3;
  const size_t data_end = text.find("?=", data_start);
  if (data_end == std::string_view::npos) return false;
  std::string_view data = text.substr(data_start, data_end - data_start);
  if (data.find_first_of(" \t") != std::string_view::npos) return false;
  // RFC 2231 lets a language follow the charset: "utf-8*en".
  std::string_view charset_name = text.substr(2, charset_end - 2);
  charset_name = charset_name.substr(0, charset_name.find('*'));
  std::string bytes;
  if (kind == 'b') {
    if (!decode_base64(data, &bytes)) return false;
  } else if (kind == 'q') {
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '_') {
        bytes += ' ';
      } else if (data[i] == '=' && i + 2 < data.size() && hex_value(data[i + 1]) >= 0 &&
                 hex_value(data[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2]));
        i += 2;
      } else if (data[i] == '=') {
        return false;
      } else {
        bytes += data[i];
      }
    }
  } else {
    return false;
  }
  Charset charset;
  if (!find_charset(charset_name, &charset)) return false;
  *decoded = decode_to_utf8(bytes, charset).text;
  *length = data_end + 2;
  return true;
}

}  // namespace

const std::string* ParsedArticle::header(std::string_view name) const {
  for (const ArticleHeader& h : headers) {
    if (same_letters(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool decode_quoted_printable(std::string_view data, std::string* out) {
  out->clear();
  size_t position = 0;
  while (position < data.size()) {
    std::string_view line = next_line(data, &position);
    const bool had_line_end = position > 0 && data[position - 1] == '\n';
    // Blanks at a line's end were added in transport (RFC 2045 6.7 (3)).
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    bool soft_break = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        *out += line[i];
      } else if (i + 1 == line.size()) {
        soft_break = true;
      } else if (i + 2 < line.size() && hex_value(line[i + 1]) >= 0 &&
                 hex_value(line[i + 2]) >= 0) {
        *out += static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
        i += 2;
      } else {
        // "=" must start a soft break or two hex digits (RFC 2045 6.7).
        return false;
      }
    }
    if (!soft_break && had_line_end) *out += '\n';
  }
  return true;
}

bool decode_base64(std::string_view data, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int bit_count = 0;
  size_t padding = 0;
  for (char c : data) {
    if (c == '\n' || c == '\r' || is_blank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64_value(c);
    // Data after padding, or a byte outside the alphabet, is no base64.
    if (value < 0 || padding != 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      *out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Six bits left over cannot make a byte; more than two pads mean nothing.
  return bit_count != 6 && padding <= 2;
}

std::string decode_header_text(std::string_view value, std::string_view fallback_charset) {
  std::string decoded;
  std::string pending_blanks;  // between two encoded-words they vanish (RFC 2047 6.2)
  bool after_encoded_word = false;
  size_t i = 0;
  size_t plain_start = 0;
  auto flush_plain = [&](size_t end) {
    if (end > plain_start) decoded += as_utf8(value.substr(plain_start, end - plain_start), fallback_charset);
  };
  while (i < value.size()) {
    std::string word;
    size_t length = 0;
    if (value[i] == '=' && decode_encoded_word(value.substr(i), &word, &length)) {
      std::string_view between = value.substr(plain_start, i - plain_start);
      const bool only_blanks = between.find_first_not_of(" \t") == std::string_view::npos;
      if (!(after_encoded_word && only_blanks)) flush_plain(i);
      decoded += word;
      i += length;
      plain_start = i;
      after_encoded_word = true;
      continue;
    }
    if (!is_blank(value[i])) after_encoded_word = false;
    ++i;
  }
  flush_plain(value.size());
  return decoded;
}

bool parse_article(std::string_view text, ParsedArticle* article, std::string* reason,
                   const ArticleLimits& limits) {
  *article = ParsedArticle{};
  size_t body_start = 0;
  if (!read_headers(text, limits, &article->headers, &body_start, reason)) return false;

  for (const char* required : {"From", "Newsgroups", "Subject"}) {
    size_t count = 0;
    for (const ArticleHeader& h : article->headers) count += same_letters(h.name, required) ? 1 : 0;
    if (count == 0 || trim_blanks(*article->header(required)).empty()) {
      *reason = std::string("the article has no ") + required + " header";
      return false;
    }
    if (count > 1) {
      *reason = std::string("the article has more than one ") + required + " header";
      return false;
    }
  }

  if (const std::string* content_type = article->header("Content-Type")) {
    const std::string type = media_type(*content_type);
    if (type != "text/plain" && type != "text") {
      *reason = "only text/plain articles can be posted, not " + type;
      return false;
    }
    article->charset = mime_parameter(*content_type, "charset");
    Charset known;
    if (!article->charset.empty() && !find_charset(article->charset, &known)) {
      *reason = "unknown charset " + article->charset;
      return false;
    }
  }

  split_newsgroups(*article->header("Newsgroups"), &article->newsgroups);
  if (article->newsgroups.empty()) {
    *reason = "the Newsgroups header names no newsgroup";
    return false;
  }
  for (const std::string& group : article->newsgroups) {
    if (!valid_newsgroup(group)) {
      *reason = "the Newsgroups header holds a malformed newsgroup name";
      return false;
    }
  }
  if (const std::string* references = article->header("References")) {
    split_references(*references, &article->references);
  }

  article->from = decode_header_text(*article->header("From"), article->charset);
  article->subject = decode_header_text(*article->header("Subject"), article->charset);
  if (const std::string* comment_to = article->header("X-Comment-To")) {
    article->comment_to = decode_header_text(*comment_to, article->charset);
  }
  return decode_body(*article, text.substr(std::min(body_start, text.size())), &article->body,
                     reason);
}

}  // namespace morvalen::nntpd
