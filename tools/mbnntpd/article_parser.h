// SPDX-License-Identifier: MIT
// Reading an article a newsreader posts (RFC 5536 on RFC 5322): the header
// section with its folded lines, the MIME charset and transfer encoding of
// a plain-text body, and the RFC 2047 encoded-words readers put in Subject,
// From and X-Comment-To. Nothing here knows FidoNet; posting.cpp maps the
// result onto a message.
//
// The text comes from the network, so every size is bounded and every
// malformed piece gives a reason a person can act on instead of a guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/mime.h"

namespace morvalen::nntpd {

struct ArticleHeader {
  std::string name;   // as written ("X-Comment-To")
  std::string value;  // unfolded, without leading and trailing blanks; not decoded
};

struct ArticleLimits {
  size_t max_headers = 256;
  size_t max_header_bytes = 16 * 1024;  // one header, unfolded
};

struct ParsedArticle {
  std::vector<ArticleHeader> headers;  // every header, unknown ones too, in order

  // Decoded to UTF-8 (encoded-words and raw 8-bit text alike).
  std::string from;
  std::string subject;
  std::string comment_to;  // X-Comment-To; empty when absent

  std::vector<std::string> newsgroups;  // in the order given, without repeats
  std::vector<std::string> references;  // "<id>" each, oldest first

  // The body's charset as the article names it (Content-Type), or empty
  // when it names none; and the body with its transfer encoding undone,
  // still in that charset, LF line ends.
  std::string charset;
  std::string body;

  // The value of the first header of this name (any letter case), or null.
  const std::string* header(std::string_view name) const;
};

// Parses `text` (LF line ends; a CR before an LF is dropped too). False,
// with `reason` for the poster, when the article cannot be posted as it is.
bool parse_article(std::string_view text, ParsedArticle* article, std::string* reason,
                   const ArticleLimits& limits = {});

// The decoders are the ones mbox import uses too (tools/common/mime.h).
using common::decode_base64;
using common::decode_header_text;
using common::decode_quoted_printable;
using common::is_utf8;

}  // namespace morvalen::nntpd
