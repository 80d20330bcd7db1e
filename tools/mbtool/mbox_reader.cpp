// SPDX-License-Identifier: MIT
#include "tools/mbtool/mbox_reader.h"

#include <cctype>
#include <cstdio>

#include "msgbase/core/charset.h"
#include "tools/common/identity.h"
#include "tools/common/mime.h"

namespace morvalen::mbtool {
namespace {

// Splits the text of an mbox file into messages and turns mail header values back into names,
// addresses, ids and dates in the message base's own forms. split_mbox does the cutting: it finds
// the "From " lines, unfolds headers and undoes the ">" quoting, but leaves encoded words and the
// transfer encoding alone. The remaining functions take single values out of a MboxMessage and
// hand the decoding to the helpers in tools/common. They share no state; only the values passed on
// tie one call to the next.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r");
  // A blank text must leave here: substr throws when its start is npos.
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(start, end - start + 1));
}

// "=XX" escapes of the gateway form undone.
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there, so a "=" near the end or before other characters is copied as
    // it stands.
    if (text[i] == '=' && i + 2 < text.size() && common::hex_value(text[i + 1]) >= 0 &&
        common::hex_value(text[i + 2]) >= 0) {
      // "=2EDot" gives 2 * 16 + 14 = 46, the dot, and the result is ".Dot".
      out += static_cast<char>(common::hex_value(text[i + 1]) * 16 + common::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_from_line(std::string_view contents, size_t at) {
  return contents.compare(at, 5, "From ") == 0;
}

}  // namespace

std::string MboxMessage::header(std::string_view name) const {
  // Headers keep their file order, so the first of several with one name wins. A missing header
  // and one with an empty value look the same to the caller.
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return {};
}

std::vector<MboxMessage> split_mbox(std::string_view contents) {
  // The starts of the messages: "From " at the start of the file or of a
  // line after an empty line (a body line beginning "From " is quoted).
  std::vector<size_t> starts;
  for (size_t at = 0; at < contents.size();) {
    // Past the first line, at stands just after an LF, so another LF two bytes back means that the
    // line between is empty. In "a\n\nFrom b" the match is at 3 and contents[1] is that LF.
    if (is_from_line(contents, at) && (at == 0 || (at >= 2 && contents[at - 2] == '\n'))) {
      starts.push_back(at);
    }
    size_t end = contents.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::vector<MboxMessage> messages;
  for (size_t i = 0; i < starts.size(); ++i) {
    // A message runs up to the next start, or to the end of the file for the last one. Text before
    // the first "From " line belongs to no message and is dropped.
    size_t end = i + 1 < starts.size() ? starts[i + 1] : contents.size();
    std::string_view whole = contents.substr(starts[i], end - starts[i]);
    size_t line = whole.find('\n');
    // The "From " line itself is cut off here, so its sender and date do not reach the headers.
    whole = line == std::string_view::npos ? std::string_view() : whole.substr(line + 1);
    MboxMessage message;
    size_t at = 0;
    while (at < whole.size()) {
      size_t eol = whole.find('\n', at);
      if (eol == std::string_view::npos) eol = whole.size();
      std::string_view text = whole.substr(at, eol - at);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      at = eol + 1;
      if (text.empty()) break;
      // A folded line joins the value before it with one space, whatever indent it had. With no
      // header yet there is nothing to join, and the line is read as a header.
      if ((text[0] == ' ' || text[0] == '\t') && !message.headers.empty()) {
        std::string& value = message.headers.back().second;
        value += ' ';
        value += trimmed(text);
        continue;
      }
      size_t colon = text.find(':');
      if (colon == std::string_view::npos) continue;
      message.headers.emplace_back(std::string(text.substr(0, colon)), trimmed(text.substr(colon + 1)));
    }
    std::string_view body = at < whole.size() ? whole.substr(at) : std::string_view();
    // The empty line that ends every message of an mbox (before the next
    // "From " and at the end) belongs to the file, not to the message.
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\n\n") body.remove_suffix(1);
    for (size_t b = 0; b < body.size();) {
      size_t eol = body.find('\n', b);
      std::string_view text = body.substr(b, eol == std::string_view::npos ? std::string_view::npos
                                                                           : eol - b + 1);
      size_t quotes = text.find_first_not_of('>');
      // Only quoted "From " lines lose a ">": ">>From x" becomes ">From x", while "> text" stays.
      // This reverses quote_from_line in the writer.
      if (quotes != std::string_view::npos && quotes > 0 && text.compare(quotes, 5, "From ") == 0) {
        text.remove_prefix(1);  // mboxrd: one ">" was added on export
      }
      message.body += text;
      if (eol == std::string_view::npos) break;
      b = eol + 1;
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

std::string decode_header_value(std::string_view value, std::string_view fallback_charset) {
  return common::decode_header_text(value, fallback_charset);
}

std::string decode_body(std::string_view body, std::string_view transfer_encoding) {
  // Mail as it is found: what cannot be decoded is taken as it could be
  // read, where the news server would refuse the post.
  std::string decoded;
  common::decode_transfer_encoding(body, transfer_encoding, &decoded);
  return decoded;
}

std::string header_parameter(std::string_view value, std::string_view name) {
  return common::mime_parameter(value, name);
}

void parse_mailbox(std::string_view value, std::string* name, NetAddress* address) {
  *address = NetAddress{};
  std::string text = trimmed(value);
  std::string mailbox = text, display;
  size_t open = text.rfind('<');
  size_t close = text.rfind('>');
  // The last "<" and ">" are used, so brackets inside a display name do not hide the address.
  if (open != std::string::npos && close != std::string::npos && close > open) {
    mailbox = text.substr(open + 1, close - open - 1);
    display = trimmed(text.substr(0, open));
  } else if (size_t paren = text.find('('); paren != std::string::npos) {
    mailbox = trimmed(text.substr(0, paren));
    // Without a closing parenthesis the length comes out huge, and substr stops at the end of the
    // text.
    display = trimmed(text.substr(paren + 1, text.rfind(')') - paren - 1));
  }
  if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
    display = display.substr(1, display.size() - 2);
  }
  size_t at = mailbox.rfind('@');
  std::string local = at == std::string::npos ? mailbox : mailbox.substr(0, at);
  // The domain decides whether the local part holds a person's name. Without an "@" the lookup is
  // skipped and the address keeps its default value.
  bool fidonet = at != std::string::npos && common::address_of_fidonet_domain(mailbox.substr(at + 1), address);
  if (!display.empty()) {
    *name = display;
  } else if (fidonet) {
    // For a gateway address without a display name, "John_Doe" becomes "John Doe". Any other bare
    // address is used whole as the name.
    std::string person = unescaped(local);
    for (char& c : person) {
      if (c == '_') c = ' ';
    }
    *name = person;
  } else {
    *name = mailbox;
  }
}

std::string msgid_from_message_id(std::string_view message_id) {
  if (std::optional<std::string> msgid = common::msgid_for_message_id(message_id)) return *msgid;
  std::string id = trimmed(message_id);
  // "<abc@host>" is kept as "abc@host".
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

bool parse_rfc5322_date(std::string_view value, std::string* date, std::string* time) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string text = trimmed(value);
  size_t comma = text.find(',');
  if (comma != std::string::npos) text = trimmed(text.substr(comma + 1));
  int day = 0, year = 0, hour = 0, minute = 0;
  char month_name[4] = {0};
  // All five fields must be read. "Fri, 05 Jan 1996 09:07:00 -0000" loses its weekday at the comma
  // and gives 5, "Jan", 1996, 9 and 7; seconds and zone are not read, so the time stays the
  // writer's local one.
  if (std::sscanf(text.c_str(), "%d %3s %d %d:%d", &day, month_name, &year, &hour, &minute) != 5) {
    return false;
  }
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (equal_ignoring_case(month_name, kMonths[m])) month = m + 1;
  }
  if (month == 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      year < 0) {
    return false;
  }
  char buffer[32];
  // Month comes first: the date above becomes "01-05-96" and "09:07". Both outputs are written
  // only after the checks pass, so a false return leaves them untouched.
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%02d", month, day, year % 100);
  *date = buffer;
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", hour, minute);
  *time = buffer;
  return true;
}

}  // namespace morvalen::mbtool
