// SPDX-License-Identifier: MIT
// Reading an mbox file (RFC 4155, as mbox export writes it and as mail
// programs keep it) into messages for import: headers unfolded and their
// encoded words decoded, the body undone from quoted-printable or base64,
// the gateway form of FidoNet addresses read back.
#ifndef MORVALEN_TOOLS_MBTOOL_MBOX_READER_H_
#define MORVALEN_TOOLS_MBTOOL_MBOX_READER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/core/net_address.h"

namespace morvalen::mbtool {

struct MboxMessage {
  std::vector<std::pair<std::string, std::string>> headers;  // names as written, values unfolded
  std::string body;  // as the file holds it, LF line ends, From quoting undone

  // The value of the first header of that name (letter case ignored).
  std::string header(std::string_view name) const;
};

// The messages of an mbox file's contents.
std::vector<MboxMessage> split_mbox(std::string_view contents);

// A header value with its RFC 2047 encoded words decoded to UTF-8; other
// bytes are taken as `charset` (for 8-bit headers).
std::string decode_header_value(std::string_view value, std::string_view fallback_charset);

// The body undone from its Content-Transfer-Encoding (quoted-printable,
// base64; anything else as it is).
std::string decode_body(std::string_view body, std::string_view transfer_encoding);

// A parameter of a header value ("charset" of a Content-Type), or empty.
std::string header_parameter(std::string_view value, std::string_view name);

// "Name <local@domain>" or "local@domain (Name)" or "local@domain": the
// name (or the local part with "_" as spaces) and the FidoNet address of a
// gateway-form domain (p4.f3.n2.z1.fidonet.org), else 0:0/0.
void parse_mailbox(std::string_view value, std::string* name, NetAddress* address);

// A MSGID or REPLY value for a Message-ID: "Z:N/F[.P] serial" for the form
// export writes, else the Message-ID's own text.
std::string msgid_from_message_id(std::string_view message_id);

// An RFC 5322 date as MM-DD-YY and HH:MM; false when it is not one.
bool parse_rfc5322_date(std::string_view value, std::string* date, std::string* time);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_MBOX_READER_H_
