// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/article_parser.h"

#include <algorithm>
#include <cstdint>

#include "msgbase/core/charset.h"

namespace morvalen::nntpd {
namespace {

// Turns the text of a posted article into a ParsedArticle, or refuses it with a reason for the
// poster. parse_article runs the steps in order: read_headers splits and unfolds the head, the
// required fields and the content type are checked, newsgroups and references are split, and the
// header texts and the body are decoded. The charset from Content-Type must be known before the
// header texts are decoded, because it is their fallback. The helpers keep no state; they pass on
// what they find through output parameters, and the first failure ends the parse.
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

// A field name is printable US-ASCII without the colon (RFC 5322 2.2).
bool valid_field_name(std::string_view name) {
  // Cutting at the first colon can leave an empty name (": x") or one with a blank ("Subject :
  // x"); both are refused here.
  if (name.empty()) return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed.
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
  // `headers` must come in empty: the continuation check and the limit on their number both look
  // at its size.
  size_t position = 0;
  size_t line_number = 0;
  while (position < text.size()) {
    std::string_view line = next_line(text, &position);
    ++line_number;
    // Only a truly empty line, or a lone CR, ends the head. A line of blanks is not empty and
    // counts as a continuation.
    if (line.empty()) break;
    if (is_blank(line.front())) {
      // A folded continuation belongs to the field before it (RFC 5322 2.2.3).
      if (headers->empty()) {
        *reason = "the article begins with a continuation line";
        return false;
      }
      std::string& value = headers->back().value;
      // The line still has its leading blank, so its size covers the joining blank plus the
      // trimmed text, and the value can never grow past the limit.
      if (value.size() + line.size() > limits.max_header_bytes) {
        *reason = "header " + headers->back().name + " is longer than " +
                  std::to_string(limits.max_header_bytes) + " bytes";
        return false;
      }
      // Any run of folding blanks becomes one. A field whose first line is empty, "Subject:\n x",
      // holds " x" until the trim after the loop.
      value += ' ';
      value += trim_blanks(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !valid_field_name(line.substr(0, colon))) {
      *reason = "line " + std::to_string(line_number) + " of the header is not a header field";
      return false;
    }
    // Checked before the push, so the list never exceeds the limit; continuation lines do not
    // count towards it.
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

// The media type of a Content-Type value, lower case ("text/plain").
std::string media_type(std::string_view value) {
  // Without a ";" find() gives npos and the whole value is taken. "Text/Plain; charset=x" gives
  // "text/plain".
  return lower_text(trim_blanks(value.substr(0, value.find(';'))));
}

bool decode_body(const ParsedArticle& article, std::string_view raw, std::string* body,
                 std::string* reason) {
  // No such header means 7bit, which copies the body as it is. Lower case here also lets the
  // comparisons below choose the reason.
  const std::string* encoding = article.header("Content-Transfer-Encoding");
  const std::string kind = encoding ? lower_text(trim_blanks(*encoding)) : "7bit";
  // What a reader of a mailbox would take as it stands is refused here:
  // the poster can send it again, and nothing is stored as a guess.
  if (!common::decode_transfer_encoding(raw, kind, body)) {
    if (kind == "quoted-printable" || kind == "base64") {
      *reason = "the body is not valid " + kind;
    } else {
      *reason = "unknown Content-Transfer-Encoding " + kind;
    }
    return false;
  }
  // Line ends become LF whatever the encoding carried.
  std::string lf;
  lf.reserve(body->size());
  for (size_t i = 0; i < body->size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays. This runs after decoding because
    // base64 data can itself hold CR LF.
    if ((*body)[i] == '\r' && i + 1 < body->size() && (*body)[i + 1] == '\n') continue;
    lf += (*body)[i];
  }
  *body = std::move(lf);
  return true;
}

void split_newsgroups(std::string_view value, std::vector<std::string>* groups) {
  size_t start = 0;
  // `<=` lets the empty piece after a last comma be seen and skipped; the end comes when `start`
  // is value.size() + 1. "a, b,,a" gives a and b, in the order first named, with letter case
  // significant.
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

// Besides blanks, control characters and bytes outside ASCII, this refuses characters with a
// meaning in newsgroup patterns, so a name cannot act as a pattern.
bool valid_newsgroup(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127 || c == '*' || c == '?' || c == '[' || c == '\\' || c == '!') {
      return false;
    }
  }
  return !name.empty();
}

// Keeps each "<...>" with its brackets, in order and with repeats, and passes over text between
// them: "<a@b> x <c@d>" gives two entries. An unclosed "<" ends the list.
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

}  // namespace

// Gives the first field of that name, or null. The pointer goes into `headers` and holds only
// while that vector is unchanged.
const std::string* ParsedArticle::header(std::string_view name) const {
  for (const ArticleHeader& h : headers) {
    if (same_letters(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool parse_article(std::string_view text, ParsedArticle* article, std::string* reason,
                   const ArticleLimits& limits) {
  *article = ParsedArticle{};
  // After a false result `*reason` is set and `*article` may be partly filled, so it is of use
  // only on true.
  size_t body_start = 0;
  if (!read_headers(text, limits, &article->headers, &body_start, reason)) return false;

  for (const char* required : {"From", "Newsgroups", "Subject"}) {
    size_t count = 0;
    for (const ArticleHeader& h : article->headers) count += same_letters(h.name, required) ? 1 : 0;
    // The count is tested first because header() gives null for a missing field. Once this loop
    // has passed, the code below can dereference From, Newsgroups and Subject without asking
    // again.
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
    // A bare "text" passes too, but a Content-Type that is present and empty is refused.
    if (type != "text/plain" && type != "text") {
      *reason = "only text/plain articles can be posted, not " + type;
      return false;
    }
    // Stays empty without a Content-Type or charset parameter; decode_header_text then falls back
    // to Latin-1.
    article->charset = common::mime_parameter(*content_type, "charset");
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
  // The body's transfer encoding is undone but its charset is not converted, so readers of `body`
  // need article->charset. A text that ends within its head has body_start at its end and gives an
  // empty body.
  return decode_body(*article, text.substr(std::min(body_start, text.size())), &article->body,
                     reason);
}

}  // namespace morvalen::nntpd
