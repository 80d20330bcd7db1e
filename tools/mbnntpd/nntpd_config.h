// SPDX-License-Identifier: MIT
// The news server's configuration: what the file says, checked, with no
// file handles or sockets in it, so that a reread can be swapped in whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::nntpd {

// What a post gets whose text the group's charset cannot hold (Cyrillic in
// a CP437 group): stored as UTF-8 with "CHRS: UTF-8 4", or refused with
// 441 and the reason. Never a lossy conversion.
enum class Utf8Posts { unset, store, refuse };

struct GroupConfig {
  std::string newsgroup, area_id;
  bool echomail = true;
  std::string aka, origin, charset /* e.g. "CP437" */;
  bool utf8 = false;  // articles are sent converted to UTF-8
  Utf8Posts utf8_posts = Utf8Posts::unset;  // unset only while parsing
  // Nobody posts to it (a tosser's bad or dupe area: nothing is sent
  // from there).
  bool read_only = false;
  // For LIST NEWSGROUPS; empty: "FidoNet echomail area" and the like.
  std::string description = {};
};

// One listening address; `tls`: TLS from the first byte (NNTPS, port 563
// by convention) rather than STARTTLS on request.
struct ListenConfig {
  std::string address;  // "host:port", "[v6]:port"
  bool tls = false;
  friend bool operator==(const ListenConfig&, const ListenConfig&) = default;
};

// Where AUTHINFO may be sent without TLS: nowhere, from loopback
// addresses only (the password then never crosses a network), anywhere.
enum class PlainAuth { no, loopback, yes };

struct UserConfig {
  std::string login, real_name, password_hash;
  std::vector<std::string> groups; /* "*" = all */
  bool may_post = true;
};

struct NntpdConfig {
  // Empty: 127.0.0.1:1119 without TLS.
  std::vector<ListenConfig> listens;
  int max_clients = 20;
  // Connections from one address at once: one host cannot take every slot.
  int max_per_address = 5;
  int idle_seconds = 600;
  // From the first byte of a command line (or of a line of a posted
  // article, or of a TLS handshake) to its end: a client that drips bytes
  // cannot hold its slot by never being idle.
  int command_seconds = 60;
  // For one write of an answer to be taken: a client that stops reading
  // gives its slot back.
  int write_seconds = 60;
  // TLS: the certificate (PEM; may hold the chain), an optional chain
  // file, and the private key. Set: STARTTLS is offered on plain ports.
  std::string tls_cert, tls_key, tls_chain;
  PlainAuth plain_auth = PlainAuth::loopback;
  bool read_login = false;
  int64_t max_article_bytes = 1 << 20;
  std::string log_file;
  bool syslog = false;
  std::vector<GroupConfig> groups;
  std::vector<UserConfig> users;
  // What reading left out without failing, one line each for the log:
  // areas a GROUPS line matched that cannot be groups (passthrough, no
  // base here, a tag that is no newsgroup name) and the warnings of the
  // tosser's configuration.
  std::vector<std::string> warnings;
  // Where posting keeps the last MSGID serial it gave, shared by every
  // server process; empty: serials unique within one process only.
  std::string serial_file;
};

}  // namespace morvalen::nntpd
