// SPDX-License-Identifier: MIT
// One client's conversation: the state RFC 3977 keeps per connection (the
// selected group, the current article, the login) and the answer to every
// command line. The session never touches the connection itself: it takes
// lines and gives back text to send, so tests and the fuzzer drive it
// without sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/command.h"
#include "tools/mbnntpd/group_index.h"
#include "tools/mbnntpd/login_guard.h"
#include "tools/mbnntpd/nntpd_config.h"
#include "tools/mbnntpd/post_hook.h"
#include "tools/mbnntpd/server_log.h"

namespace morvalen::nntpd {

// What the session knows of its connection.
struct ConnectionFacts {
  std::string peer;     // for the log: "192.0.2.7:1234"
  std::string address;  // for the login guard: "192.0.2.7"
  bool local = false;   // loopback, or no network at all (PLAINAUTH LOOPBACK)
  bool secure = false;  // TLS is on
  bool tls_offered = false;  // STARTTLS can be done here
};

class Session {
 public:
  // `guard` may be null (no slowing down of failed logins).
  Session(std::shared_ptr<const NntpdConfig> config, GroupStore* store, PostHook post_hook, ServerLog* log,
          ConnectionFacts facts, LoginGuard* guard = nullptr);

  // The greeting: 200 when posting is possible at all (a post hook and a
  // USER who may post), 201 otherwise.
  std::string greeting() const;

  // After STARTTLS was answered 382: the server does the handshake, then
  // tells the session. Everything the session knew of the client before
  // is forgotten then (RFC 4642): the client must look again.
  bool tls_requested() const { return tls_requested_; }
  void tls_started();
  // How a session waits out a login delay (tests pass one that only notes it).
  void set_sleep(std::function<void(int)> sleep) { sleep_ = std::move(sleep); }

  // One line from the client, without its LF. Appends the answer to `out`;
  // false when the connection is to be closed after sending it.
  bool on_line(std::string_view line, std::string* out);
  // A line longer than the session takes in its present state (a command
  // line over 512 octets): its answer.
  void on_overlong_line(std::string* out);
  // The longest line the session takes now (more while an article comes).
  size_t max_line() const;
  // Called with the answer text when it has grown large (an OVER of a
  // whole big group), to send it and empty it, so that the answer need
  // not be held whole.
  // The flush says false when the client is gone: the session then stops
  // making the rest of a long answer.
  void set_flush(std::function<bool(std::string*)> flush) { flush_ = std::move(flush); }

 private:
  bool command(const Command& c, std::string* out);
  void maybe_flush(std::string* out);
  void article_data(std::string_view line, std::string* out);

  bool needs_login(const std::string& verb) const;
  bool posting_possible() const;
  // AUTHINFO may be sent on this connection now (TLS, or PLAINAUTH allows it).
  bool may_authenticate() const;
  bool starttls_command(const Command& c, std::string* out);
  const GroupConfig* readable_group(std::string_view name) const;
  bool may_post_to(const GroupConfig& group) const;
  bool select(const GroupConfig& group, std::string* out);

  // ARTICLE, HEAD, BODY, STAT.
  void article_command(const Command& c, std::string* out);
  void next_last(bool next, std::string* out);
  void group_command(const Command& c, std::string* out);
  void listgroup_command(const Command& c, std::string* out);
  void list_command(const Command& c, std::string* out);
  void over_command(const Command& c, std::string* out);
  void hdr_command(const Command& c, bool x_form, std::string* out);
  // False when the connection is to close (too many failures).
  bool authinfo_command(const Command& c, std::string* out);
  void post_command(std::string* out);
  void newgroups_command(const Command& c, std::string* out);

  // A message found by number in the selected group, or by Message-ID in
  // any group the client may read.
  struct Found {
    Message message;
    const GroupConfig* group = nullptr;
    int32_t number = 0;  // 0 when outside the selected group
    std::string parent_id;
  };
  std::optional<Found> by_number(int32_t number);
  std::optional<Found> by_message_id(const std::string& id);
  // by_message_id for a command: answers 501 or 430 itself when it finds
  // nothing.
  std::optional<Found> answer_message_id(const std::string& id, std::string* out);
  std::string parent_id_in(const GroupIndex& index, const Message& m) const;
  // Calls `emit` with each message of the selected group in [low, high]:
  // one walk of the base for a large range, a seek each for a small one.
  template <typename Emit>
  void for_each_in_range(int64_t low, int64_t high, Emit emit);
  // Calls `emit` with the number and overview line (without the number)
  // of each article of the selected group in [low, high], from the index.
  template <typename Emit>
  void for_each_overview(int64_t low, int64_t high, Emit emit);

  std::shared_ptr<const NntpdConfig> config_;
  GroupStore* store_;
  PostHook post_hook_;
  ServerLog* log_;
  ConnectionFacts facts_;
  LoginGuard* guard_;
  std::function<bool(std::string*)> flush_;
  std::function<void(int)> sleep_;
  bool output_failed_ = false;
  bool tls_requested_ = false;
  int failed_logins_ = 0;

  const UserConfig* user_ = nullptr;
  std::string pending_login_;
  bool login_given_ = false;

  const GroupConfig* group_ = nullptr;
  std::shared_ptr<const GroupIndex> index_;
  int32_t current_ = 0;  // 0: no current article

  bool in_article_ = false;
  bool article_too_large_ = false;
  std::string article_;
};

}  // namespace morvalen::nntpd
