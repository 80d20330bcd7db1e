// SPDX-License-Identifier: MIT
// Posting: an article from a newsreader becomes a FidoNet message in the
// base of each newsgroup it names. The sender is the login's configured
// real name, never what the article's From claims; the message gets the
// control lines other FidoNet programs expect of mail written here (MSGID,
// REPLY, PID, CHRS, TZUTC) and, in echomail, a tear and an origin line. It
// is stored local and unsent through the facade, under the base lock the
// format uses, so that a tosser's next scan exports it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "tools/mbnntpd/article_parser.h"
#include "tools/mbnntpd/nntpd_config.h"
#include "tools/mbnntpd/post_hook.h"

namespace morvalen::nntpd {

// The serial numbers of MSGID lines. FidoNet wants them unique per address
// for a long time (duplicate checkers remember them), and one server may
// run as many processes (inetd mode). With a state file, the last serial
// given lives there and every process takes the next one under a lock on
// that file; each serial is also at least the present Unix time, so a lost
// or new state file cannot give old serials again, a few a second excepted.
// Without a file the serials are unique within this process only.
class SerialSource {
 public:
  explicit SerialSource(std::string state_file) : state_file_(std::move(state_file)) {}
  // The next serial, or nothing with `reason` when the state file failed.
  std::optional<uint32_t> next(std::string* reason);

 private:
  std::optional<uint32_t> next_from_file(uint32_t floor, std::string* reason);

  std::string state_file_;
  std::mutex mutex_;  // record locks do not exclude threads of one process
  uint32_t last_ = 0;
};

// "Morvalen 0.1.0": the program, for PID and the tear line.
std::string program_name();

// "0100", "-0500": this system's offset from UTC now, for TZUTC.
std::string utc_offset_text();

// What one group's message will be: the article mapped onto `message`
// with the given serial and REPLY value. False with `reason` when it
// cannot be posted to this group. `parent` (when the article answers a
// message of this group) gives a netmail reply its destination.
bool map_article(const ParsedArticle& article, const GroupConfig& group,
                 const std::string& real_name, uint32_t serial,
                 const std::optional<std::string>& reply_msgid, const Message* parent,
                 Message* message, std::string* reason);

// The whole post: parse, check the newsgroups, map and store into every
// group or none.
class Poster {
 public:
  Poster(NntpdConfig config, std::string serial_file);
  PostOutcome post(const PostRequest& request);

 private:
  NntpdConfig config_;
  SerialSource serials_;
};

// The hook the server calls for POST. The MSGID serials are kept in
// `config.serial_file` when it names one.
PostHook make_post_hook(const NntpdConfig& config);

}  // namespace morvalen::nntpd
