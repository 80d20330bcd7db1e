// SPDX-License-Identifier: MIT
#include "msgbase/core/message_text.h"

#include <algorithm>

namespace morvalen {
namespace {

// One line of a text: [begin, end) its characters, [end, next) its line
// end (CR LF counts as one).
struct LineSpan {
  size_t begin;
  size_t end;
  size_t next;
};

std::vector<LineSpan> line_spans(std::string_view text) {
  std::vector<LineSpan> spans;
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (!ends_text_line(c)) continue;
    size_t next = i + 1;
    if (c == 0x0D && next < text.size() && text[next] == '\n') ++next;
    spans.push_back({begin, i, next});
    begin = next;
    i = next - 1;
  }
  if (begin < text.size()) spans.push_back({begin, text.size(), text.size()});
  return spans;
}

bool is_control_span(std::string_view text, const LineSpan& span) {
  return span.end > span.begin && text[span.begin] == kControlMark;
}

// A line of the trailer as it stands in a text: SEEN-BY without 0x01, PATH
// and Via behind it.
bool is_trailer_span(std::string_view text, const LineSpan& span) {
  std::string_view line = text.substr(span.begin, span.end - span.begin);
  if (!line.empty() && line[0] == kControlMark) {
    line.remove_prefix(1);
    const std::string_view keyword = control_keyword(line);
    return keyword == "PATH" || keyword == "Via";
  }
  return control_keyword(line) == "SEEN-BY";
}

bool ends_with_line_end(std::string_view text) {
  return !text.empty() && ends_text_line(static_cast<uint8_t>(text.back()));
}

}  // namespace

std::string_view control_keyword(std::string_view line) {
  const size_t end = line.find_first_of(": ");
  return end == std::string_view::npos ? line : line.substr(0, end);
}

std::string_view control_value(std::string_view line) {
  size_t at = control_keyword(line).size();
  if (at < line.size() && line[at] == ':') ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

bool is_trailer_line(std::string_view line) {
  const std::string_view keyword = control_keyword(line);
  return keyword == "SEEN-BY" || keyword == "PATH" || keyword == "Via";
}

std::string trailer_line_in_text(std::string_view line) {
  if (control_keyword(line) == "SEEN-BY") return std::string(line);
  std::string text(1, kControlMark);
  text.append(line);
  return text;
}

void split_text(std::string_view text, const std::vector<std::string>& apart, TextParts* parts) {
  parts->control_lines.clear();
  parts->trailer.clear();
  parts->owned.clear();
  for (const std::string& line : apart) {
    (is_trailer_line(line) ? parts->trailer : parts->control_lines).push_back(line);
  }

  const std::vector<LineSpan> spans = line_spans(text);
  // The trailer: the run of trailer lines that ends the text.
  size_t trailer_start = spans.size();
  while (trailer_start > 0 && is_trailer_span(text, spans[trailer_start - 1])) --trailer_start;
  // Leading control lines: the body begins after them.
  size_t first_body = 0;
  while (first_body < trailer_start && is_control_span(text, spans[first_body])) ++first_body;

  bool control_inside_body = false;
  for (size_t i = 0; i < trailer_start; ++i) {
    if (!is_control_span(text, spans[i])) continue;
    parts->control_lines.emplace_back(text.substr(spans[i].begin + 1, spans[i].end - spans[i].begin - 1));
    if (i >= first_body) control_inside_body = true;
  }
  for (size_t i = trailer_start; i < spans.size(); ++i) {
    std::string_view line = text.substr(spans[i].begin, spans[i].end - spans[i].begin);
    if (!line.empty() && line[0] == kControlMark) line.remove_prefix(1);
    parts->trailer.emplace_back(line);
  }

  const size_t body_begin = first_body < spans.size() ? spans[first_body].begin : text.size();
  const size_t body_end = trailer_start < spans.size() ? spans[trailer_start].begin : text.size();
  if (!control_inside_body) {
    parts->body = text.substr(body_begin, body_end > body_begin ? body_end - body_begin : 0);
    return;
  }
  // Control lines stand between body lines: the body is copied without them.
  for (size_t i = first_body; i < trailer_start; ++i) {
    if (is_control_span(text, spans[i])) continue;
    parts->owned.append(text.substr(spans[i].begin, spans[i].next - spans[i].begin));
  }
  parts->body = parts->owned;
}

std::string compose_text(const std::vector<std::string>& control_lines, std::string_view body,
                         const std::vector<std::string>& trailer) {
  std::string text;
  size_t size = body.size() + 1;
  for (const std::string& line : control_lines) size += line.size() + 2;
  for (const std::string& line : trailer) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : control_lines) {
    text.push_back(kControlMark);
    text.append(line);
    text.push_back('\r');
  }
  text.append(body);
  if (!trailer.empty() && !body.empty() && !ends_with_line_end(body)) text.push_back('\r');
  for (const std::string& line : trailer) {
    text.append(trailer_line_in_text(line));
    text.push_back('\r');
  }
  return text;
}

// ---- The display line reader ----

namespace {
// A line is at most this long whatever the caller asks: the rule keeps the
// length up to its last space in a byte.
constexpr size_t kLongestLine = 255;
}  // namespace

uint8_t DisplayLineReader::next_char() {
  if (position >= text.size()) {
    ended = true;
    return 0;
  }
  const uint8_t c = static_cast<uint8_t>(text[position++]);
  if (end == End::kWithLastCharacter && position >= text.size()) ended = true;
  return c;
}

std::string DisplayLineReader::next_line(size_t max) {
  max = std::min(max, kLongestLine);
  if (ended) return {};
  std::string line;
  bool done = false;
  size_t space_end = 0;        // the line's length up to and including its last space
  size_t after_space = position;
  bool skip_one_space = wrapped;
  wrapped = true;

  // Stores one character by the rule; true when it ended the line.
  auto take = [&](uint8_t c) {
    switch (c) {
      case 0x00:
      case 0x0A:
      case 0x8D:
        return false;
      case 0x0D:
        wrapped = false;
        return true;
      case ' ':
        if (line.empty() && skip_one_space) {
          skip_one_space = false;  // the space at which the previous line broke
        } else {
          line.push_back(' ');
          space_end = line.size();
          after_space = position;
        }
        return false;
      default:
        line.push_back(static_cast<char>(c));
        return false;
    }
  };

  if (end == End::kWithLastCharacter) {
    // The end is known before a read, so nothing is read ahead.
    while (!done && line.size() < max && !ended) done = take(next_char());
    if (done || ended || space_end == 0) return line;
    line.resize(space_end);
    position = after_space;
    return line;
  }

  // The end shows only when a read finds nothing, so each character is read
  // before the loop decides whether the line has room for it.
  size_t before = position;
  uint8_t c = next_char();
  while (!done && line.size() < max && !ended) {
    done = take(c);
    if (!done) {
      before = position;
      c = next_char();
    }
  }
  if (ended && end == End::kAfterEmptyLine && !line.empty()) {
    // The line ran into the end of the text: the empty line after it ends
    // the text.
    ended = false;
    return line;
  }
  if (done || ended) return line;
  // The line is full and text remains.
  if (space_end == 0) {
    position = before;  // the character read but not stored comes again
  } else {
    line.resize(space_end);
    position = after_space;
  }
  return line;
}

}  // namespace morvalen
