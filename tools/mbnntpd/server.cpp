// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/server.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/config_file.h"
#include "tools/mbnntpd/session.h"

namespace morvalen::nntpd {
namespace {

// Memory per connection is what limits a server with many readers: reads
// take 4 KiB at a time (a command line is at most 512 bytes; a posted
// article comes in lines), answers go out in pieces of 32 KiB, and a
// buffer that grew for a large answer is given back after it.
constexpr size_t kReadChunk = 4 * 1024;
constexpr size_t kWriteAt = 32 * 1024;
constexpr size_t kKeepCapacity = 8 * 1024;
// A goodbye (close_notify, a last 400) must not hold the thread long.
constexpr int64_t kGoodbyeMs = 1000;

using platform::Stream;

// One connection's loop: lines in, answers out, each bounded in time.
class Connection {
 public:
  Connection(platform::Socket in, platform::Socket out, const platform::Peer& peer, const ServeWith& with)
      : stream_(in, out), peer_(peer.text()), with_(with), config_(*with.config) {
    facts_.peer = peer_;
    facts_.address = peer.address;
    facts_.local = peer.local;
    facts_.tls_offered = with.tls != nullptr;
  }

  void serve(bool implicit_tls) {
    if (implicit_tls && !handshake()) return;
    Session session(with_.config, with_.store, with_.hook, with_.log, facts_, with_.guard);
    session.set_flush([this](std::string* text) {
      send(*text);
      text->clear();
      return !gone_;
    });
    if (!send(session.greeting())) return finish();
    loop(session);
    finish();
  }

 private:
  int64_t deadline_after(int seconds) const { return platform::monotonic_ms() + int64_t{seconds} * 1000; }

  // Writes before the write deadline; a client that does not take an
  // answer in time has stopped reading, and its slot is freed.
  bool send(std::string_view text) {
    if (gone_ || text.empty()) return !gone_;
    const Stream::Io io = stream_.write(text, deadline_after(config_.write_seconds));
    if (io == Stream::Io::timed_out) {
      with_.log->info(peer_ + ": takes no answer for " + std::to_string(config_.write_seconds) + " s, closing");
    }
    gone_ = io != Stream::Io::ok;
    return !gone_;
  }

  bool handshake() {
    std::string error;
    if (!stream_.start_tls(*with_.tls, deadline_after(config_.command_seconds), &error)) {
      with_.log->info(peer_ + ": TLS: " + error);
      return false;
    }
    facts_.secure = true;
    with_.log->info(peer_ + ": " + stream_.tls_description());
    return true;
  }

  void loop(Session& session) {
    std::string buffer, answer;
    std::vector<char> chunk(kReadChunk);
    bool discarding = false;  // the rest of an overlong line, already answered
    int64_t idle_deadline = deadline_after(config_.idle_seconds);
    int64_t line_deadline = 0;  // while a line has begun and not ended
    bool open = true;
    while (open && !gone_) {
      const bool partial = !buffer.empty() || discarding;
      const int64_t deadline = partial ? std::min(idle_deadline, line_deadline) : idle_deadline;
      size_t got = 0;
      const Stream::Io io = stream_.read(chunk.data(), chunk.size(), &got, deadline);
      if (io == Stream::Io::timed_out) {
        timed_out(partial && deadline == line_deadline);
        return;
      }
      if (io != Stream::Io::ok) return;
      if (!partial) line_deadline = deadline_after(config_.command_seconds);
      buffer.append(chunk.data(), got);
      size_t start = 0;
      bool any_line = false;
      while (open) {
        const size_t lf = buffer.find('\n', start);
        if (lf == std::string::npos) break;
        const std::string_view line(buffer.data() + start, lf - start);
        start = lf + 1;
        any_line = true;
        if (discarding) {
          discarding = false;
        } else if (line.size() + 1 > session.max_line()) {
          session.on_overlong_line(&answer);
        } else {
          open = session.on_line(line, &answer);
        }
        if (session.tls_requested()) {
          // Whatever the client sent after STARTTLS came in the clear and
          // could have been put there by anyone on the way: it is dropped.
          if (start < buffer.size()) {
            with_.log->info(peer_ + ": " + std::to_string(buffer.size() - start) +
                            " bytes sent after STARTTLS dropped");
          }
          start = buffer.size();
          if (!send(answer) || !handshake()) return;
          answer.clear();
          session.tls_started();
          break;
        }
        if (answer.size() >= kWriteAt) {
          send(answer);
          answer.clear();
          if (gone_) return;
        }
      }
      buffer.erase(0, start);
      if (any_line) {
        idle_deadline = deadline_after(config_.idle_seconds);
        // What is left began after the last line end: a new line's clock.
        line_deadline = deadline_after(config_.command_seconds);
      }
      // A line that has not ended yet but is already too long: answered now,
      // its rest skipped up to its end, so a client cannot make the server
      // hold an endless line.
      if (buffer.size() > session.max_line()) {
        if (!discarding) session.on_overlong_line(&answer);
        discarding = true;
        buffer.clear();
      }
      send(answer);
      answer.clear();
      if (answer.capacity() > kKeepCapacity) std::string().swap(answer);
      if (buffer.capacity() > kKeepCapacity && buffer.size() < kKeepCapacity) buffer.shrink_to_fit();
    }
  }

  void timed_out(bool line_unfinished) {
    if (line_unfinished) {
      with_.log->info(peer_ + ": a line not finished within " + std::to_string(config_.command_seconds) +
                      " s, closing");
      stream_.write("400 Line not finished in time, closing connection\r\n",
                    platform::monotonic_ms() + kGoodbyeMs);
    } else {
      with_.log->info(peer_ + ": idle for " + std::to_string(config_.idle_seconds) + " s, closing");
      stream_.write("400 Idle timeout, closing connection\r\n", platform::monotonic_ms() + kGoodbyeMs);
    }
  }

  void finish() { stream_.finish(platform::monotonic_ms() + kGoodbyeMs); }

  Stream stream_;
  std::string peer_;
  const ServeWith& with_;
  const NntpdConfig& config_;
  ConnectionFacts facts_;
  bool gone_ = false;
};

// The connections of a listening server: how many in all and from each
// address. Shared with the client threads, which give their place back.
class Slots {
 public:
  enum class Taken { yes, server_full, address_full };
  Taken take(const std::string& address, int max_clients, int max_per_address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ >= max_clients) return Taken::server_full;
    int& mine = by_address_[address];
    if (mine >= max_per_address) return Taken::address_full;
    ++mine;
    ++active_;
    return Taken::yes;
  }
  void give_back(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && --it->second <= 0) by_address_.erase(it);
  }

 private:
  std::mutex mutex_;
  int active_ = 0;
  std::unordered_map<std::string, int> by_address_;
};

struct Listener {
  platform::Socket socket;
  bool tls;
  std::string where;
};

void refuse(platform::Socket client, bool tls, const std::string& why) {
  // A TLS client expects a handshake: plain text would only confuse it.
  // The line is short enough for any socket buffer; it is not waited for.
  if (!tls) {
    const std::string line = "400 " + why + ", try again later\r\n";
    platform::write_some(client, line.data(), line.size());
  }
  platform::close_socket(client);
}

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

std::vector<ListenConfig> listen_addresses(const NntpdConfig& config) {
  if (!config.listens.empty()) return config.listens;
  return {ListenConfig{"127.0.0.1:1119", false}};
}

void serve_connection(platform::Socket in, platform::Socket out, const platform::Peer& peer, bool implicit_tls,
                      const ServeWith& with) {
  Connection(in, out, peer, with).serve(implicit_tls);
  with.log->info(peer.text() + ": connection closed");
}

bool load_tls(const NntpdConfig& config, std::shared_ptr<const platform::TlsServerContext>* tls,
              std::string* error) {
  tls->reset();
  if (config.tls_cert.empty()) return true;
  *tls = platform::TlsServerContext::load(config.tls_cert, config.tls_key, config.tls_chain, error);
  return *tls != nullptr;
}

std::vector<std::string> missing_bases(const NntpdConfig& config) {
  std::vector<std::string> missing;
  for (const GroupConfig& g : config.groups) {
    auto area = Area::open(g.area_id, Access::read_only);
    if (!area) missing.push_back("GROUP " + g.newsgroup + ": cannot open its base: " + area.error().describe());
  }
  return missing;
}

int run_listener(const std::string& config_path, std::shared_ptr<const NntpdConfig> config,
                 std::shared_ptr<const platform::TlsServerContext> tls, const PostHookFactory& hooks,
                 GroupStore* store, ServerLog* log) {
  std::vector<Listener> listeners;
  std::vector<platform::Socket> sockets;
  for (const ListenConfig& listen : listen_addresses(*config)) {
    std::string host, error;
    uint16_t port = 0;
    if (!split_listen(listen.address, &host, &port)) {
      log->error("invalid LISTEN " + listen.address);
      return 1;
    }
    const platform::Socket socket = platform::listen_tcp(host, port, &error);
    if (socket == platform::kNoSocket) {
      log->error(error);
      return 1;
    }
    const std::string where = host + ":" + std::to_string(platform::bound_port(socket));
    log->info("listening on " + where + (listen.tls ? " (TLS)" : ""));
    listeners.push_back({socket, listen.tls, where});
    sockets.push_back(socket);
  }
  if (tls) log->info("TLS certificate " + tls->summary());
  platform::limit_allocator_arenas(4);
  // Every connection keeps what it started with (configuration, poster,
  // certificate) in its own ServeWith; a reread makes a new one.
  auto guard = std::make_shared<LoginGuard>();
  auto with = std::make_shared<ServeWith>(ServeWith{config, tls, store, hooks ? hooks(*config) : PostHook(), log,
                                                    guard.get()});
  auto slots = std::make_shared<Slots>();
  while (!platform::stop_requested()) {
    if (platform::take_hangup()) {
      auto fresh = std::make_shared<NntpdConfig>();
      std::string error;
      if (load_config_file(config_path, fresh.get(), &error)) {
        std::string log_error;
        if (!log->configure(fresh->log_file, fresh->syslog, &log_error)) log->error(log_error);
        if (listen_addresses(*fresh) != listen_addresses(*config)) log->info("LISTEN changed: takes effect on restart");
        std::shared_ptr<const platform::TlsServerContext> fresh_tls;
        if (!load_tls(*fresh, &fresh_tls, &error)) {
          log->error("certificate not reloaded, the old one stays: " + error);
          fresh_tls = with->tls;
        } else if (fresh_tls) {
          log->info("TLS certificate " + fresh_tls->summary());
        }
        for (const std::string& warning : fresh->warnings) log->info(warning);
        for (const std::string& missing : missing_bases(*fresh)) log->error(missing);
        config = fresh;
        with = std::make_shared<ServeWith>(
            ServeWith{config, fresh_tls, store, hooks ? hooks(*config) : PostHook(), log, guard.get()});
        log->info("configuration reread from " + config_path);
      } else {
        log->error("configuration not reread, the old one stays: " + error);
      }
    }
    const int ready = platform::wait_readable_any(sockets, 500);
    if (ready < 0) continue;
    const Listener& listener = listeners[static_cast<size_t>(ready)];
    platform::Peer peer;
    const platform::Socket client = platform::accept_connection(listener.socket, &peer);
    if (client == platform::kNoSocket) continue;
    if (listener.tls && !with->tls) {
      log->error(peer.text() + ": refused, no certificate for " + listener.where);
      platform::close_socket(client);
      continue;
    }
    switch (slots->take(peer.address, config->max_clients, config->max_per_address)) {
      case Slots::Taken::server_full:
        log->info(peer.text() + ": refused, " + std::to_string(config->max_clients) + " clients connected already");
        refuse(client, listener.tls, "Too many connections");
        continue;
      case Slots::Taken::address_full:
        log->info(peer.text() + ": refused, " + std::to_string(config->max_per_address) +
                  " connections from this address already");
        refuse(client, listener.tls, "Too many connections from your address");
        continue;
      case Slots::Taken::yes:
        break;
    }
    log->info(peer.text() + ": connected" + (listener.tls ? " (TLS)" : ""));
    // The guard lives as long as any connection: each thread holds it.
    std::thread([client, peer, tls_port = listener.tls, with, slots, guard] {
      serve_connection(client, client, peer, tls_port, *with);
      platform::close_socket(client);
      slots->give_back(peer.address);
    }).detach();
  }
  log->info("stopping");
  for (platform::Socket s : sockets) platform::close_socket(s);
  return 0;
}

}  // namespace morvalen::nntpd
