// SPDX-License-Identifier: MIT
#include "tools/mbtool/text_charset.h"

#include <cstdio>

#include "platform/platform.h"

namespace morvalen::mbtool {

// Settles which character set a message's bytes are read in and turns them into UTF-8. One
// MessageDecoder serves a run of messages: charset_of gives the set that to_utf8 takes, and the
// counts gathered on the way stay in the object until report prints them, so report belongs after
// the last to_utf8.
Charset charset_arg(const ParsedArgs& args) {
  const std::string name = args.value("charset", kDefaultCharset);
  Charset charset;
  if (!find_charset(name, &charset)) {
    throw UsageError("--charset names no character set known here: \"" + name + "\"");
  }
  return charset;
}

// The locale is asked about only when output goes to a terminal; redirected output is never
// decoded by default.
bool decodes_by_default() { return platform::stdout_is_terminal() && platform::user_locale_is_utf8(); }

Charset MessageDecoder::charset_of(const MessageRecord& message) {
  std::string unknown;
  Charset charset;
  if (charset_in(message.control_lines, &charset, nullptr, &unknown)) return charset;
  if (!unknown.empty() && warned_.find(unknown + '\0') == std::string::npos) {
    warned_ += unknown + '\0';
    std::fprintf(stderr,
                 "mbtool: message %lld names the character set \"%s\", not known here; "
                 "its text is read as %s\n",
                 static_cast<long long>(message.number), unknown.c_str(), fallback_.iconv_name.c_str());
  }
  return fallback_;
}

std::string MessageDecoder::decode(const std::string& bytes, const Charset& charset) {
  Recoded recoded = decode_to_utf8(bytes, charset);
  unmappable_ += recoded.unmappable;
  return recoded.text;
}

MessageRecord MessageDecoder::to_utf8(const MessageRecord& message, const Charset& charset) {
  // Comparing the total before and after counts the message once, however many of its fields had
  // bad bytes: two in the subject and three in the text add 5 to unmappable_ but 1 to messages_.
  // Fields not decoded here keep the values copied from the original.
  const size_t before = unmappable_;
  MessageRecord out = message;
  out.from = decode(message.from, charset);
  out.to = decode(message.to, charset);
  out.subject = decode(message.subject, charset);
  out.text = decode(message.text, charset);
  for (std::string& line : out.control_lines) line = decode(line, charset);
  if (unmappable_ != before) {
    ++messages_;
    last_message_ = message.number;
  }
  return out;
}

void MessageDecoder::report() const {
  if (unmappable_ == 0) return;
  std::fprintf(stderr,
               "mbtool: %zu %s in %zu %s (the last is number %lld) %s no character in the "
               "message's character set and show%s as U+FFFD\n",
               unmappable_, unmappable_ == 1 ? "byte" : "bytes", messages_,
               messages_ == 1 ? "message" : "messages", static_cast<long long>(last_message_),
               unmappable_ == 1 ? "has" : "have", unmappable_ == 1 ? "s" : "");
}

}  // namespace morvalen::mbtool
