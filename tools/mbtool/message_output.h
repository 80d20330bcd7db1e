// SPDX-License-Identifier: MIT
// How mbtool shows messages: the list line, the JSON object, the read view.
#ifndef MORVALEN_TOOLS_MBTOOL_MESSAGE_OUTPUT_H_
#define MORVALEN_TOOLS_MBTOOL_MESSAGE_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/mbtool/json_writer.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::mbtool {

// `text` with every control byte shown as \xHH (ESC, C0 but TAB, DEL, and
// the C1 bytes 0x80-0x9F, or in `utf8` text the C1 code points), so that
// nothing a message holds can drive a terminal. LF stays a line end when
// `keep_line_ends`.
std::string visible_text(std::string_view text, bool utf8, bool keep_line_ends);

// The flag letters of the attributes that are set (R received, D deleted,
// P private, L local, S sent, C crash, K kill-sent, A file-attach, F
// file-request, Q receipt-request, U audit-request, T is-receipt).
std::string flag_letters(const MessageRecord& message);

// The names of the attributes that are set.
std::vector<std::string> attribute_names(const MessageRecord& message);

// number, flags, date, time, from, to, subject. `utf8`: the message's texts
// have been decoded to UTF-8.
std::string list_line(const MessageRecord& message, bool utf8 = false);

// Every header field (the date and time also as "written", in ISO 8601),
// the attributes by name and the stored number; with
// `with_controls` also every control line the format delivers, with
// `with_text` the text bytes.
// `utf8_charset`, when not empty, says that the message's texts have been
// decoded to UTF-8 from that charset: the strings are then real UTF-8 and
// a "charset" member names it.
// `area_tag`, when not empty, comes first as an "area" member (for the
// lines of many areas at once).
std::string json_line(const MessageRecord& message, bool with_controls, bool with_text,
                      const std::string& utf8_charset = {}, const std::string& area_tag = {});
// The same line appended to `out`.
void append_json_line(OutBuffer& out, const MessageRecord& message, bool with_controls, bool with_text,
                      const std::string& utf8_charset = {}, const std::string& area_tag = {});

// The header fields, an empty line, then the message's lines (LF line
// ends): its control lines with "@" for their 0x01, the body, and the
// SEEN-BY/PATH trailer, in that order in every format.
// `utf8`: the message's texts have been decoded to UTF-8.
std::string read_view(const MessageRecord& message, bool utf8 = false);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_MESSAGE_OUTPUT_H_
