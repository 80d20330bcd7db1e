// SPDX-License-Identifier: MIT
#include "msgbase/core/message_text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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
    if (line.empty() || (line[0] != 'P' && line[0] != 'V')) return false;
    const std::string_view keyword = control_keyword(line);
    return keyword == "PATH" || keyword == "Via";
  }
  return !line.empty() && line[0] == 'S' && control_keyword(line) == "SEEN-BY";
}

bool ends_with_line_end(std::string_view text) {
  return !text.empty() && ends_text_line(static_cast<uint8_t>(text.back()));
}

}  // namespace

std::string_view control_keyword(std::string_view line) {
  // A loop rather than find_first_of: every control line of every message
  // read is sorted by its keyword, and the keywords are short.
  size_t end = 0;
  while (end < line.size() && line[end] != ':' && line[end] != ' ') ++end;
  return line.substr(0, end);
}

std::string_view control_value(std::string_view line) {
  size_t at = control_keyword(line).size();
  if (at < line.size() && line[at] == ':') ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

bool is_trailer_line(std::string_view line) {
  // Most control lines (MSGID, TZUTC, CHRS, ...) are told by their first
  // letter.
  if (line.empty() || (line[0] != 'S' && line[0] != 'P' && line[0] != 'V')) return false;
  const std::string_view keyword = control_keyword(line);
  return keyword == "SEEN-BY" || keyword == "PATH" || keyword == "Via";
}

std::string trailer_line_in_text(std::string_view line) {
  if (control_keyword(line) == "SEEN-BY") return std::string(line);
  std::string text(1, kControlMark);
  text.append(line);
  return text;
}

namespace {

// Fills a list of lines in order, reusing the strings it already holds, so
// that a reader splitting one text after another allocates nothing once
// its lists have grown; finish() drops what the last text left over.
class LineList {
 public:
  explicit LineList(std::vector<std::string>* lines) : lines_(*lines) {}
  void add(std::string_view line) {
    if (count_ < lines_.size()) {
      lines_[count_].assign(line);
    } else {
      lines_.emplace_back(line);
    }
    ++count_;
  }
  // Takes the string of `line`, leaving it one this list held.
  void take(std::string& line) {
    if (count_ < lines_.size()) {
      lines_[count_].swap(line);
    } else {
      lines_.push_back(std::move(line));
    }
    ++count_;
  }
  size_t count() const { return count_; }
  void restart(size_t count) { count_ = count; }
  void finish() { lines_.resize(count_); }

 private:
  std::vector<std::string>& lines_;
  size_t count_ = 0;
};

// The last line of text[0, end): its characters [begin, line_end), as
// line_spans would find it.
LineSpan last_span(std::string_view text, size_t end) {
  size_t line_end = end;
  if (line_end > 0 && ends_text_line(static_cast<uint8_t>(text[line_end - 1]))) {
    --line_end;
    if (text[line_end] == '\n' && line_end > 0 && text[line_end - 1] == '\r') --line_end;
  }
  size_t begin = line_end;
  while (begin > 0 && !ends_text_line(static_cast<uint8_t>(text[begin - 1]))) --begin;
  return {begin, line_end, end};
}

// The first line of text[begin, size).
LineSpan first_span(std::string_view text, size_t begin) {
  size_t end = begin;
  while (end < text.size() && !ends_text_line(static_cast<uint8_t>(text[end]))) ++end;
  size_t next = end;
  if (next < text.size()) {
    ++next;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  }
  return {begin, end, next};
}

// The general split, over every line of the text: for texts with control
// lines among their body lines.
void split_lines(std::string_view text, LineList& control, LineList& trailer, TextParts* parts) {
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
    control.add(text.substr(spans[i].begin + 1, spans[i].end - spans[i].begin - 1));
    if (i >= first_body) control_inside_body = true;
  }
  for (size_t i = trailer_start; i < spans.size(); ++i) {
    std::string_view line = text.substr(spans[i].begin, spans[i].end - spans[i].begin);
    if (!line.empty() && line[0] == kControlMark) line.remove_prefix(1);
    trailer.add(line);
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

}  // namespace

// Most texts hold their control lines before the body and the trailer at
// its end, or none at all: the trailer is found from the end and the
// control lines from the start, and the body between them is looked at
// only for a 0x01 (with memchr), not line by line. A text with a control
// line among its body lines takes the general split.
namespace {

// split_text, with the lines kept apart copied (a const list) or taken.
template <typename Apart>
void split(std::string_view text, Apart& apart, TextParts* parts) {
  parts->owned.clear();
  LineList control(&parts->control_lines);
  LineList trailer(&parts->trailer);
  for (auto& line : apart) {
    LineList& list = is_trailer_line(line) ? trailer : control;
    if constexpr (std::is_const_v<Apart>) {
      list.add(line);
    } else {
      list.take(line);
    }
  }
  const size_t control_apart = control.count();
  const size_t trailer_apart = trailer.count();

  size_t trailer_begin = text.size();
  while (trailer_begin > 0) {
    const LineSpan span = last_span(text, trailer_begin);
    if (!is_trailer_span(text, span)) break;
    trailer_begin = span.begin;
  }
  size_t body_begin = 0;
  while (body_begin < trailer_begin && text[body_begin] == kControlMark) {
    const LineSpan span = first_span(text, body_begin);
    control.add(text.substr(span.begin + 1, span.end - span.begin - 1));
    body_begin = span.next;
  }
  bool control_inside_body = false;
  for (size_t at = body_begin; at < trailer_begin;) {
    const void* found = std::memchr(text.data() + at, kControlMark, trailer_begin - at);
    if (found == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    if (at > 0 && ends_text_line(static_cast<uint8_t>(text[at - 1]))) {
      control_inside_body = true;
      break;
    }
    ++at;
  }
  if (control_inside_body) {
    control.restart(control_apart);
    trailer.restart(trailer_apart);
    split_lines(text, control, trailer, parts);
  } else {
    for (size_t at = trailer_begin; at < text.size();) {
      const LineSpan span = first_span(text, at);
      std::string_view line = text.substr(span.begin, span.end - span.begin);
      if (!line.empty() && line[0] == kControlMark) line.remove_prefix(1);
      trailer.add(line);
      at = span.next;
    }
    parts->body = text.substr(body_begin, trailer_begin - body_begin);
  }
  control.finish();
  trailer.finish();
}

}  // namespace

void split_text(std::string_view text, const std::vector<std::string>& apart, TextParts* parts) {
  split(text, apart, parts);
}

void split_text_taking_apart(std::string_view text, std::vector<std::string>* apart, TextParts* parts) {
  split(text, *apart, parts);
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
