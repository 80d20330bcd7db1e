// SPDX-License-Identifier: MIT
// Character sets of FidoNet mail: naming a message's charset from its
// control lines (CHRS, or the older CHARSET and CODEPAGE), and recoding
// text between a charset and UTF-8 through the C library's iconv.
//
// FidoNet texts come in CP437 (the default of the DOS world), CP866,
// CP850, KOI8-R, Latin-1, UTF-8 and others; a CHRS line ("CHRS: CP866 2")
// names the charset and its level (1 seven-bit, 2 eight-bit, 4 UTF-8).
// Nothing is dropped silently: a byte the charset cannot map becomes
// U+FFFD and is counted, a character the charset cannot hold is counted
// and the caller decides.
#ifndef MORVALEN_MSGBASE_CORE_CHARSET_H_
#define MORVALEN_MSGBASE_CORE_CHARSET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// What the texts of mail in FidoNet are taken to be when nothing names
// their charset.
inline constexpr char kDefaultCharset[] = "CP437";

struct Charset {
  std::string iconv_name;  // what iconv_open takes: "CP866"
  std::string mime_name;   // for Content-Type: "IBM866"
  std::string chrs_name;   // the FidoNet name a CHRS line gives: "CP866"
  int chrs_level = 2;      // 1 seven-bit, 2 eight-bit, 4 UTF-8
};

// The charset a name stands for: a FidoNet CHRS name (CP437, IBMPC, CP866,
// LATIN-1, KOI8-R, UTF-8 ...), a CODEPAGE number (437, 866), a MIME or
// iconv name (IBM437, ISO-8859-1, windows-1251), in any letter case. False
// when iconv knows no such charset.
bool find_charset(std::string_view name, Charset* charset);

// The charset the control lines (without 0x01) name: the first word of the
// value of CHRS, CHARSET or CODEPAGE, the last such line winning. Empty
// when none names one; `named` (if given) then gets the name a line gave
// that find_charset does not know, or nothing.
std::string charset_name_in(const std::vector<std::string>& control_lines,
                            std::string* unknown = nullptr);
// The same rule, giving the charset itself (looked up once): false when no
// line names one find_charset knows. `name` (if given) gets the name as the
// line wrote it, `unknown` as above.
bool charset_in(const std::vector<std::string>& control_lines, Charset* charset, std::string* name = nullptr,
                std::string* unknown = nullptr);

struct Recoded {
  std::string text;
  size_t unmappable = 0;  // bytes or characters that had no counterpart
};

// `bytes` in `charset` as UTF-8; each byte that cannot be decoded becomes
// U+FFFD and is counted.
Recoded decode_to_utf8(std::string_view bytes, const Charset& charset);

// UTF-8 `text` in `charset`; each character the charset cannot hold (or
// byte that is no UTF-8) becomes "?" and is counted.
Recoded encode_from_utf8(std::string_view text, const Charset& charset);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_CHARSET_H_
