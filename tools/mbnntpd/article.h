// SPDX-License-Identifier: MIT
// A stored message as a news article: the header fields a newsreader
// needs (From in the FidoNet gateway form, Newsgroups, Subject, Date,
// Message-ID, References, X-FTN- fields for the control lines, MIME
// charset) and the body with one line per stored line. Texts here use LF
// line ends and no dot-stuffing; wire_block() makes them ready to send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/nntpd_config.h"

namespace morvalen::nntpd {

struct Article {
  std::vector<std::pair<std::string, std::string>> headers;  // name, value (unfolded: no LF)
  std::string body;                                          // LF line ends
  int64_t lines = 0;                                         // body lines
  std::string message_id;

  // "Name: value\n" for every header, folded values as RFC 5322 allows.
  std::string head_text() const;
  // The value of the first header of that name (letter case ignored);
  // ":bytes" and ":lines" give the metadata of the overview. Empty when
  // there is none.
  std::string field(std::string_view name) const;
  // Octets of the whole article as sent (CR LF line ends).
  int64_t bytes() const;
};

// `parent_id` is the Message-ID of the message that reply_to names, when
// that message is there (empty otherwise); it stands in References when
// the message has no REPLY line.
Article make_article(const Message& message, const GroupConfig& group, const std::string& parent_id);

// The Message-ID of a message: from its MSGID (the scheme mbtool export
// uses too), else from its stored number.
std::string message_id_of(const Message& message, std::string_view newsgroup);

// The overview line of RFC 3977 (number TAB Subject TAB From ... :lines),
// without its line end.
std::string overview_line(int64_t number, const Article& article);
// The same line made straight from the message: the article's size and
// lines counted, not built.
std::string overview_of(int64_t number, const Message& message, const GroupConfig& group,
                        const std::string& parent_id);
// The line without its number and TAB, and where the Message-ID stands
// in it: what a group's index keeps of each message.
struct OverviewParts {
  std::string text;
  size_t id_offset = 0, id_length = 0;
};
OverviewParts overview_parts(const Message& message, const GroupConfig& group, const std::string& parent_id);
// Field `index` (0 Subject, 1 From, 2 Date, 3 Message-ID, 4 References,
// 5 :bytes, 6 :lines) of such a line; empty past its end.
std::string_view overview_field(std::string_view overview, size_t index);
// The position of a header name (or :bytes, :lines) among those fields,
// or -1 for a field the overview does not hold.
int overview_field_index(std::string_view name);

// "Mon, 05 Jan 1996 09:07:00 +0100": `tzutc` is a TZUTC value ("0100",
// "-0300"); an invalid or empty one gives -0000 (a local time whose zone
// is unknown).
std::string rfc5322_date_with_zone(const DateTime& written, std::string_view tzutc);

// A text with LF line ends as an NNTP data block: CR LF line ends, a "."
// doubled at the start of a line, without the terminating ".".
void append_wire_block(std::string_view lf_text, std::string* out);

}  // namespace morvalen::nntpd
