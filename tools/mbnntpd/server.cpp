// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/server.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "tools/mbnntpd/config_file.h"
#include "tools/mbnntpd/session.h"

namespace morvalen::nntpd {
namespace {

// Carries bytes between sockets and sessions. run_listener() accepts clients in one thread and
// starts a detached thread for each admitted one; that thread runs serve_connection(), which cuts
// the input into lines, hands them to a Session and writes its answers back. A thread holds its
// own reference to the configuration and its own copy of the hook, so a reread reaches later
// connections only, while the group store, the log and the client count are shared. kReadChunk
// bounds a single read.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

// Splits at the last colon, so the colons inside an IPv6 address stay with the host: "[::1]:119"
// gives "::1" and 119. An empty host is accepted, and the outputs are written only on success.
bool split_listen(const std::string& listen, std::string* host, uint16_t* port) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = listen.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string p = listen.substr(colon + 1);
  // Five digits at most and nothing else: std::stoul() then cannot throw, and 65536 to 99999 are
  // left for the check below.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(p);
  if (value > 65535) return false;
  *host = h;
  *port = static_cast<uint16_t>(value);
  return true;
}

void serve_connection(platform::Socket in, platform::Socket out, std::shared_ptr<const NntpdConfig> config,
                      GroupStore* store, const PostHook& hook, ServerLog* log, const std::string& peer) {
  const int idle_ms = config->idle_seconds * 1000;
  Session session(config, store, hook, log, peer);
  bool peer_gone = false;
  // Sends long listings from within a command. The text is cleared even when the peer has gone, so
  // that the rest of the listing does not pile up in memory.
  session.set_flush([&](std::string* text) {
    if (!peer_gone && !platform::write_all(out, *text)) peer_gone = true;
    text->clear();
  });
  if (!platform::write_all(out, session.greeting())) return;
  std::string buffer, answer;
  std::vector<char> chunk(kReadChunk);
  bool discarding = false;  // the rest of an overlong line, already answered
  bool open = true;
  while (open && !peer_gone) {
    const int ready = platform::wait_readable(in, idle_ms);
    if (ready == 0) {
      log->info(peer + ": idle for " + std::to_string(config->idle_seconds) + " s, closing");
      platform::write_all(out, "400 Idle timeout, closing connection\r\n");
      break;
    }
    if (ready < 0) {
      if (platform::stop_requested()) break;
      continue;
    }
    const long got = platform::read_some(in, chunk.data(), chunk.size());
    if (got <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(got));
    size_t start = 0;
    while (open) {
      const size_t lf = buffer.find('\n', start);
      if (lf == std::string::npos) break;
      // Points into buffer, which is therefore left alone until the complete lines are handled.
      // max_line() is asked anew for each line, as a POST earlier in the same read changes it.
      const std::string_view line(buffer.data() + start, lf - start);
      start = lf + 1;
      if (discarding) {
        discarding = false;
      } else if (line.size() + 1 > session.max_line()) {
        session.on_overlong_line(&answer);
      } else {
        open = session.on_line(line, &answer);
      }
      if (answer.size() >= 64 * 1024) {
        if (!platform::write_all(out, answer)) peer_gone = true;
        answer.clear();
      }
    }
    buffer.erase(0, start);
    // A line that has not ended yet but is already too long: answered now,
    // its rest skipped up to its end, so a client cannot make the server
    // hold an endless line.
    if (buffer.size() > session.max_line()) {
      if (!discarding) session.on_overlong_line(&answer);
      discarding = true;
      buffer.clear();
    }
    if (!answer.empty()) {
      if (!platform::write_all(out, answer)) peer_gone = true;
      answer.clear();
    }
  }
  log->info(peer + ": connection closed");
}

int run_listener(const std::string& config_path, std::shared_ptr<const NntpdConfig> config,
                 const PostHookFactory& hooks, GroupStore* store, ServerLog* log) {
  std::string host;
  uint16_t port = 0;
  if (!split_listen(config->listen, &host, &port)) {
    log->error("invalid LISTEN " + config->listen);
    return 1;
  }
  std::string error;
  const platform::Socket listener = platform::listen_tcp(host, port, &error);
  if (listener == platform::kNoSocket) {
    log->error(error);
    return 1;
  }
  log->info("listening on " + host + ":" + std::to_string(platform::bound_port(listener)));
  PostHook hook = hooks ? hooks(*config) : PostHook();
  auto active = std::make_shared<std::atomic<int>>(0);
  while (!platform::stop_requested()) {
    if (platform::take_hangup()) {
      auto fresh = std::make_shared<NntpdConfig>();
      if (load_config_file(config_path, fresh.get(), &error)) {
        std::string log_error;
        if (!log->configure(fresh->log_file, fresh->syslog, &log_error)) log->error(log_error);
        if (fresh->listen != config->listen) log->info("LISTEN changed: takes effect on restart");
        config = fresh;
        hook = hooks ? hooks(*config) : PostHook();
        log->info("configuration reread from " + config_path);
      } else {
        log->error("configuration not reread, the old one stays: " + error);
      }
    }
    // Waits half a second at most, so that a stop or hangup request is noticed without a client
    // connecting.
    if (platform::wait_readable(listener, 500) <= 0) continue;
    std::string peer;
    const platform::Socket client = platform::accept_connection(listener, &peer);
    if (client == platform::kNoSocket) continue;
    // Only this thread raises the count and the others just lower it, so checking before the
    // increment cannot let too many in.
    if (active->load() >= config->max_clients) {
      log->info(peer + ": refused, " + std::to_string(config->max_clients) + " clients connected already");
      platform::write_all(client, "400 Too many connections, try again later\r\n");
      platform::close_socket(client);
      continue;
    }
    active->fetch_add(1);
    log->info(peer + ": connected");
    // The thread is detached and may outlast this function, hence the count behind a shared
    // pointer; store and log are bare pointers that the caller has to keep alive.
    std::thread([client, config, store, hook, log, peer, active] {
      serve_connection(client, client, config, store, hook, log, peer);
      platform::close_socket(client);
      active->fetch_sub(1);
    }).detach();
  }
  log->info("stopping");
  platform::close_socket(listener);
  return 0;
}

}  // namespace morvalen::nntpd
