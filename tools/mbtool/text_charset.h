// SPDX-License-Identifier: MIT
// The character set of each message for read, export and post: what its
// control lines name, else the command's --charset, else CP437; and the
// message decoded to UTF-8 for --utf8, with every byte that had no
// counterpart counted and told on standard error.
#ifndef MORVALEN_TOOLS_MBTOOL_TEXT_CHARSET_H_
#define MORVALEN_TOOLS_MBTOOL_TEXT_CHARSET_H_

#include <cstddef>
#include <string>

#include "msgbase/core/charset.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::mbtool {

// The charset of --charset NAME (CP437 without it); a usage error for a
// name iconv does not know.
Charset charset_arg(const ParsedArgs& args);

// Whether read and list decode messages to UTF-8 without being asked:
// when standard output is a terminal and the user's locale is UTF-8, so
// that CP866 or CP437 mail shows as the letters it holds, not as mojibake.
// --raw keeps the bytes; --utf8 decodes wherever the output goes.
bool decodes_by_default();

// Chooses each message's charset and decodes messages, keeping count of
// what could not be decoded.
class MessageDecoder {
 public:
  explicit MessageDecoder(Charset fallback) : fallback_(std::move(fallback)) {}

  // The message's charset: its CHRS, CHARSET or CODEPAGE line, else the
  // fallback. A name no charset answers to is told on standard error once
  // per name, and the fallback is taken.
  Charset charset_of(const MessageRecord& message);

  // The message with its names, subject, control lines and text in UTF-8.
  MessageRecord to_utf8(const MessageRecord& message, const Charset& charset);

  // Tells on standard error how many bytes became U+FFFD, if any.
  void report() const;

 private:
  std::string decode(const std::string& bytes, const Charset& charset);

  Charset fallback_;
  std::string warned_;  // unknown names already told, separated by NUL
  size_t unmappable_ = 0;
  size_t messages_ = 0;
  int64_t last_message_ = 0;
};

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_TEXT_CHARSET_H_
