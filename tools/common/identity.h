// SPDX-License-Identifier: MIT
// A FidoNet message's identity on the Internet side, the same for mbtool
// export and for the news server: its Message-ID (from the MSGID line, and
// back for REPLY), its Date (the written time with the TZUTC offset), and
// its names and addresses in the gateway form Name@pP.fF.nN.zZ.fidonet.org,
// with names that are not plain ASCII in RFC 2047 encoded words and the
// address part always ASCII.
#ifndef MORVALEN_TOOLS_COMMON_IDENTITY_H_
#define MORVALEN_TOOLS_COMMON_IDENTITY_H_

#include <optional>
#include <string>
#include <string_view>

#include "msgbase/core/net_address.h"

namespace morvalen::common {

// ---- Dates ----

struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// "+0100", "-0300" for a TZUTC value ("0100", "-0300"); empty for a value
// that is none (the writer's zone is then unknown).
std::string utc_offset_of(std::string_view tzutc);

// The Date header of a message: "Mon, 05 Jan 1996 09:07:00 +0100", the
// written time with the TZUTC offset, "-0000" without one (RFC 5322: a
// local time whose zone is unknown). A date no calendar has is shown as
// the epoch, a time no clock has as midnight.
std::string rfc5322_date(const CivilTime& written, std::string_view tzutc);

// ISO 8601 with a four-digit year: "2001-04-27T14:05:00+01:00", without
// the offset when TZUTC gives none. Empty for a date no calendar has.
std::string iso8601_date(const CivilTime& written, std::string_view tzutc);

// ---- Names and addresses ----

// [pPOINT.]fNODE.nNET.zZONE.fidonet.org.
std::string fidonet_domain(const NetAddress& address);
// The address of such a domain (letter case ignored); false for any other.
bool address_of_fidonet_domain(std::string_view domain, NetAddress* address);

// The local part for a name in `charset` (a MIME or FidoNet name): a
// dot-atom of ASCII only. Spaces become "_"; letters beyond ASCII are
// written in Latin letters (Cyrillic transliterated, accents dropped:
// "Иван Петров" gives "Ivan_Petrov"), other characters beyond ASCII are
// left out; ASCII that may not stand there becomes "=" and two hex digits
// (a "." at either end or after another "." too). "UUCP" when nothing is
// left.
std::string mailbox_local_part(std::string_view name, std::string_view charset);
std::string fidonet_internet_address(std::string_view name, const NetAddress& address, std::string_view charset);

// A header text: as it is when it is printable ASCII (and holds no "=?"),
// otherwise RFC 2047 encoded words in `charset` (Q encoding) of at most 75
// characters, separated by `separator` (a fold "\n " in a file, a blank
// where the caller folds itself).
std::string encode_header_text(std::string_view text, std::string_view charset, std::string_view separator = "\n ");

// "Name" <local@domain>: the display name quoted, or encoded when it is
// not plain ASCII; the address part always ASCII.
std::string mailbox_header(std::string_view name, const NetAddress& address, std::string_view charset,
                           std::string_view separator = "\n ");

// ---- Message-IDs ----

// The Message-ID of a MSGID value. "ORIGIN SERIAL" with a plain address
// ("2:5020/1.5 1a2b3c4d") gives the gateway form <1a2b3c4d@p5.f1.n5020.z2.
// fidonet.org>; any other value (a domain in the address, "<id>" of a
// gateway, blanks) gives <ESCAPED@fidonet.invalid> with "=XX" escapes. Both
// lead back to the exact value.
std::string message_id_for_msgid(std::string_view msgid_value);

// The MSGID value behind a Message-ID made by message_id_for_msgid (and
// behind the "<ESCAPED@fidonet>" ids older versions of the news server
// gave, which readers may still have); nothing for any other id.
std::optional<std::string> msgid_for_message_id(std::string_view message_id);

}  // namespace morvalen::common

#endif  // MORVALEN_TOOLS_COMMON_IDENTITY_H_
