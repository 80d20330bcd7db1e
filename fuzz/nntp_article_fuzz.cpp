// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes as an article posted to the news
// server. The parser and the mapping onto a message (charset conversion,
// addressee, text lines) must never crash or read outside the input,
// whatever the headers, encodings and bodies claim.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/mbnntpd/article_parser.h"
#include "tools/mbnntpd/posting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvalen::nntpd;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParsedArticle article;
  std::string reason;
  if (!parse_article(text, &article, &reason)) return 0;
  static const GroupConfig groups[] = {
      {"fido.echo", "J/nonexistent/base", true, "2:5020/999", "Fuzz origin", "CP437", false},
      {"fido.net", "F/nonexistent/netmail", false, "2:5020/999.1", "", "UTF-8", false},
  };
  for (const GroupConfig& group : groups) {
    morvalen::Message message;
    std::string note;
    map_article(article, group, "Fuzz Poster", 1, std::string("1:2/3 00000001"), nullptr, &message,
                &note);
  }
  return 0;
}
