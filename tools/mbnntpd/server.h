// SPDX-License-Identifier: MIT
// The daemon around the sessions: listeners (plain, and TLS from the first
// byte) that start a thread per client up to MAXCLIENTS and MAXPERADDRESS
// (greeting 400 beyond), the connection loop with its deadlines (idle,
// one command line, one write, the TLS handshake), STARTTLS, and SIGHUP
// rereading the configuration (with the tosser's files its GROUPS lines
// name) and the certificate (new connections get the new ones; a bad one
// is logged and the old one kept).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/tls.h"
#include "tools/mbnntpd/group_index.h"
#include "tools/mbnntpd/login_guard.h"
#include "tools/mbnntpd/nntpd_config.h"
#include "tools/mbnntpd/post_hook.h"
#include "tools/mbnntpd/server_log.h"

namespace morvalen::nntpd {

// Makes the post hook for a configuration (null: no posting).
using PostHookFactory = std::function<PostHook(const NntpdConfig&)>;

// What one connection is served with. The pointers outlive it.
struct ServeWith {
  std::shared_ptr<const NntpdConfig> config;
  std::shared_ptr<const platform::TlsServerContext> tls;  // null: no TLS
  GroupStore* store = nullptr;
  PostHook hook;
  ServerLog* log = nullptr;
  LoginGuard* guard = nullptr;
};

// Serves one client on `in` and `out` (the same socket, or standard input
// and output) until it quits, goes idle, stalls or goes away. With
// `implicit_tls` the TLS handshake comes first (a TLS port).
void serve_connection(platform::Socket in, platform::Socket out, const platform::Peer& peer, bool implicit_tls,
                      const ServeWith& with);

// The certificate the configuration names, or null without TLSCERT; false
// with `error` when it cannot be loaded.
bool load_tls(const NntpdConfig& config, std::shared_ptr<const platform::TlsServerContext>* tls,
              std::string* error);

// One line per GROUP whose base cannot be opened now ("GROUP fido.x: ...").
std::vector<std::string> missing_bases(const NntpdConfig& config);

// Listens as the configuration says and serves until SIGTERM or SIGINT.
// Returns the exit status.
int run_listener(const std::string& config_path, std::shared_ptr<const NntpdConfig> config,
                 std::shared_ptr<const platform::TlsServerContext> tls, const PostHookFactory& hooks,
                 GroupStore* store, ServerLog* log);

// "host:port" or "[v6]:port" apart.
bool split_listen(const std::string& listen, std::string* host, uint16_t* port);

// The listening addresses of a configuration (the default when it names none).
std::vector<ListenConfig> listen_addresses(const NntpdConfig& config);

}  // namespace morvalen::nntpd
