// SPDX-License-Identifier: MIT
// Messages as Internet mail in an mbox file: RFC 4155 "From " separator
// lines (body lines that begin with ">*From " get one more ">", the mboxrd
// rule, so a reader can undo it), RFC 5322 headers with FidoNet names and
// addresses in the usual gateway form First_Last@pPOINT.fNODE.nNET.zZONE.
// fidonet.org, and the text with LF line ends. The caller names the
// charset (and may have recoded the message to UTF-8 first).
#ifndef MORVALEN_TOOLS_MBTOOL_MBOX_WRITER_H_
#define MORVALEN_TOOLS_MBTOOL_MBOX_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/core/net_address.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::mbtool {

// The domain of a FidoNet address: [pPOINT.]fNODE.nNET.zZONE.fidonet.org.
std::string fidonet_domain(const NetAddress& address);

// First_Last@domain. The local part is always a valid dot-atom: spaces
// become "_", and any byte that may not stand there becomes "=" and two
// hexadecimal digits (so does a "." at either end or after another ".").
std::string fidonet_internet_address(std::string_view name, const NetAddress& address);

// A header text: as it is when it is printable ASCII, otherwise RFC 2047
// encoded words in `charset` (Q encoding).
std::string encode_header_text(std::string_view text, std::string_view charset);

// "Name" <address>, the name quoted or encoded as needed.
std::string mailbox_header(std::string_view name, const NetAddress& address,
                           std::string_view charset);

// A calendar date from the interface's "MM-DD-YY" (years below 80 are 20xx).
struct CivilDate {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
bool parse_message_date(const std::string& date, const std::string& time, CivilDate* out);

// "Mon, 05 Jan 1996 09:07:00 -0000" (the zone is unknown: FidoNet times
// are local times of the writer).
std::string rfc5322_date(const CivilDate& date);
// "Mon Jan  5 09:07:00 1996", the date of an mbox "From " line.
std::string asctime_date(const CivilDate& date);

// The MIME charset named by a CHRS control value ("CP866 2"), or
// "unknown-8bit" when no charset known here answers to it.
std::string charset_from_chrs(std::string_view chrs_value);

// A Message-ID from a MSGID value "ORIGADDR SERIAL": <SERIAL@domain>.
std::string message_id_from_msgid(std::string_view msgid_value);

// Prefixes ">" to a body line that is ">"* followed by "From ".
std::string quote_from_line(std::string_view line);

// The whole mbox entry of one message: the "From " line, headers, an empty
// line, the body, and the empty line that ends the entry. `charset` is the
// MIME name of the charset the message's bytes are in.
std::string mbox_entry(const MessageRecord& message, const std::string& charset);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_MBOX_WRITER_H_
