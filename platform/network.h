// SPDX-License-Identifier: MIT
// The platform seam of the news server: listening and accepting sockets,
// waiting for input, signals, password hashes and the system log. Only
// network.cpp talks to POSIX for these; the server sees plain numbers.
// This part is a library of its own (morvalen_network) so that programs
// without a server do not link the crypt library.
#ifndef MORVALEN_PLATFORM_NETWORK_H_
#define MORVALEN_PLATFORM_NETWORK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::platform {

// A socket or other descriptor; -1 none.
using Socket = int;
inline constexpr Socket kNoSocket = -1;

// A listening TCP socket on `host` (an IPv4 or IPv6 literal, or a name the
// resolver knows) and `port`, with SO_REUSEADDR so that a restarted server
// binds at once. kNoSocket and `error` set on failure.
Socket listen_tcp(const std::string& host, uint16_t port, std::string* error);

// A TCP connection to `host`:`port` (for clients: tests and tools).
Socket connect_tcp(const std::string& host, uint16_t port, std::string* error);

// The port a listening socket is bound to (for port 0: the one chosen).
int bound_port(Socket listener);

// Accepts one connection; `peer` gets "address:port". kNoSocket when none
// came (EINTR, EAGAIN) or on an error.
Socket accept_connection(Socket listener, std::string* peer);

// Waits until `socket` can be read: 1 readable (or closed by the peer), 0
// timed out, -1 interrupted by a signal or failed. A negative timeout
// waits for ever.
int wait_readable(Socket socket, int timeout_ms);

// Reads what is there, at most `size` bytes: the count, 0 at the end, -1
// on an error (EINTR is retried).
long read_some(Socket socket, char* buffer, size_t size);

// Writes all of `data`, retrying short writes and EINTR; false when the
// peer is gone. MSG_NOSIGNAL (for sockets) keeps a vanished client from
// killing the server with SIGPIPE.
bool write_all(Socket socket, std::string_view data);

void close_socket(Socket socket);

// Signals: SIGPIPE ignored, SIGHUP and SIGTERM/SIGINT noted in flags that
// the functions below take (each reports a signal once). The handlers do
// nothing but set a flag, which is all a handler may safely do.
void install_server_signals();
bool take_hangup();
bool stop_requested();

// True when `password` hashes to `hash` under crypt(3) (any method the
// system's crypt knows: yescrypt, SHA-512, ...). A hash crypt rejects, or
// an empty one, never matches.
bool password_matches(const std::string& password, const std::string& hash);

// A new crypt(3) hash of `password` with the system's preferred method and
// a fresh salt; empty on failure.
std::string hash_password(const std::string& password);

// The system log, facility news.
void open_system_log(const char* ident);
void write_system_log(bool is_error, const std::string& text);

// Universal time now.
struct UtcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
UtcTime utc_now();

// This process's peak resident memory in KiB (getrusage).
long peak_rss_kib();

}  // namespace morvalen::platform

#endif  // MORVALEN_PLATFORM_NETWORK_H_
