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

// The Message-ID of a message: from its MSGID, else from its stored number.
std::string message_id_of(const Message& message, std::string_view newsgroup);

// The overview line of RFC 3977 (number TAB Subject TAB From ... :lines),
// without its line end.
std::string overview_line(int64_t number, const Article& article);

// "Mon, 05 Jan 1996 09:07:00 +0100": `tzutc` is a TZUTC value ("0100",
// "-0300"); an invalid or empty one gives -0000 (a local time whose zone
// is unknown).
std::string rfc5322_date_with_zone(const DateTime& written, std::string_view tzutc);

// A text with LF line ends as an NNTP data block: CR LF line ends, a "."
// doubled at the start of a line, without the terminating ".".
void append_wire_block(std::string_view lf_text, std::string* out);

}  // namespace morvalen::nntpd
