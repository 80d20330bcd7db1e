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
#include "tools/common/identity.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::mbtool {

// The names, addresses, Message-IDs and dates of the Internet side are
// the ones the news server gives too (tools/common/identity.h).
using common::encode_header_text;
using common::fidonet_domain;
using common::fidonet_internet_address;
using common::mailbox_header;
using common::message_id_for_msgid;
using common::rfc5322_date;
using CivilDate = common::CivilTime;

// A calendar date from the interface's "MM-DD-YY" (years below 80 are
// 20xx) and a time as the format gives it, with its seconds when it has
// them.
bool parse_message_date(const std::string& date, const std::string& time, CivilDate* out);

// "Mon Jan  5 09:07:00 1996", the date of an mbox "From " line.
std::string asctime_date(const CivilDate& date);

// The MIME charset named by a CHRS control value ("CP866 2"), or
// "unknown-8bit" when no charset known here answers to it.
std::string charset_from_chrs(std::string_view chrs_value);

// Prefixes ">" to a body line that is ">"* followed by "From ".
std::string quote_from_line(std::string_view line);

// The whole mbox entry of one message: the "From " line, headers, an empty
// line, the body, and the empty line that ends the entry. `charset` is the
// MIME name of the charset the message's bytes are in.
std::string mbox_entry(const MessageRecord& message, const std::string& charset);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_MBOX_WRITER_H_
