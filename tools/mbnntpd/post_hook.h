// SPDX-License-Identifier: MIT
// What the protocol side hands to posting: the article as read from the
// client and who sent it. The server knows sessions and limits; the hook
// knows how an article becomes a message. Neither needs the other's details.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvalen::nntpd {

struct PostRequest {
  std::string article;                      // header and body, LF line ends, dot-unstuffed
  std::string login;                        // authenticated user ("" when none)
  std::string real_name;                    // that user's configured real name
  std::vector<std::string> allowed_groups;  // newsgroups the user may post to (already filtered by the config)
};

struct PostOutcome {
  bool stored = false;
  std::string reason;  // text for "441 <reason>" / the log
};

using PostHook = std::function<PostOutcome(const PostRequest&)>;

}  // namespace morvalen::nntpd
