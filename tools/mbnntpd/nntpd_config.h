// SPDX-License-Identifier: MIT
// The news server's configuration: what the file says, checked, with no
// file handles or sockets in it, so that a reread can be swapped in whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::nntpd {

struct GroupConfig {
  std::string newsgroup, area_id;
  bool echomail = true;
  std::string aka, origin, charset /* e.g. "CP437" */;
  bool utf8 = false;
};

struct UserConfig {
  std::string login, real_name, password_hash;
  std::vector<std::string> groups; /* "*" = all */
  bool may_post = true;
};

struct NntpdConfig {
  std::string listen = "127.0.0.1:1119";
  int max_clients = 20;
  int idle_seconds = 600;
  bool read_login = false;
  int64_t max_article_bytes = 1 << 20;
  std::string log_file;
  bool syslog = false;
  std::vector<GroupConfig> groups;
  std::vector<UserConfig> users;
  // Where posting keeps the last MSGID serial it gave, shared by every
  // server process; empty: serials unique within one process only.
  std::string serial_file;
};

}  // namespace morvalen::nntpd
