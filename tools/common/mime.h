// SPDX-License-Identifier: MIT
// Reading Internet mail and news: RFC 2047 encoded words in header values,
// the quoted-printable and base64 transfer encodings, MIME parameters, and
// UTF-8. One decoder for every reader of such text, so that the same
// article posted to the news server and imported from an mbox gives the
// same bytes. Each decoding says whether its input was valid: the news
// server refuses a post that is not, mbox import takes what could be read.
//
// The text comes from the network: every piece is bounded by its input,
// nothing reads past its end.
#ifndef MORVALEN_TOOLS_COMMON_MIME_H_
#define MORVALEN_TOOLS_COMMON_MIME_H_

#include <string>
#include <string_view>

namespace morvalen::common {

// The value of a hex digit in either case, -1 for any other character.
int hex_value(char c);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(std::string_view text);

// A header value with its encoded words decoded, as UTF-8. Blanks between
// two encoded words vanish (RFC 2047 6.2); a malformed word, or one in a
// charset unknown here, stays as written. Text outside encoded words that
// is not UTF-8 is read in `fallback_charset` (Latin-1 when that names no
// known charset).
std::string decode_header_text(std::string_view value, std::string_view fallback_charset);

// Undoing a Content-Transfer-Encoding into *out (which is replaced). The
// result is false when the data is not valid for it; *out then holds what
// could be read: an "=" that starts neither a soft break nor two hex digits
// stays as it is, bytes outside base64's alphabet are skipped. Blanks at a
// quoted-printable line's end were added in transport and go (RFC 2045 6.7).
bool decode_quoted_printable(std::string_view data, std::string* out);
bool decode_base64(std::string_view data, std::string* out);

// The body of a part as its Content-Transfer-Encoding value names it
// (7bit, 8bit, binary and none: as it is). False when the data is not
// valid for the encoding, or the encoding is unknown (*out is then the
// data as it is).
bool decode_transfer_encoding(std::string_view data, std::string_view encoding, std::string* out);

// A parameter of a MIME header value ("charset" of "text/plain;
// charset=\"koi8-r\"" gives koi8-r), quoted strings undone; empty when
// there is none.
std::string mime_parameter(std::string_view value, std::string_view name);

}  // namespace morvalen::common

#endif  // MORVALEN_TOOLS_COMMON_MIME_H_
