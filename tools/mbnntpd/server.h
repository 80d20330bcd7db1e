// SPDX-License-Identifier: MIT
// The daemon around the sessions: a listener that starts a thread per
// client up to MAXCLIENTS (greeting 400 beyond), the connection loop with
// its idle timeout and line limits, and SIGHUP rereading the
// configuration (new connections get the new one; a bad one is logged and
// the old one kept).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/network.h"
#include "tools/mbnntpd/group_index.h"
#include "tools/mbnntpd/nntpd_config.h"
#include "tools/mbnntpd/post_hook.h"
#include "tools/mbnntpd/server_log.h"

namespace morvalen::nntpd {

// Makes the post hook for a configuration (null: no posting).
using PostHookFactory = std::function<PostHook(const NntpdConfig&)>;

// Serves one client on `in` and `out` (the same socket, or standard input
// and output) until it quits, goes idle or goes away.
void serve_connection(platform::Socket in, platform::Socket out, std::shared_ptr<const NntpdConfig> config,
                      GroupStore* store, const PostHook& hook, ServerLog* log, const std::string& peer);

// Listens as the configuration says and serves until SIGTERM or SIGINT.
// Returns the exit status.
int run_listener(const std::string& config_path, std::shared_ptr<const NntpdConfig> config,
                 const PostHookFactory& hooks, GroupStore* store, ServerLog* log);

// "host:port" or "[v6]:port" apart.
bool split_listen(const std::string& listen, std::string* host, uint16_t* port);

}  // namespace morvalen::nntpd
