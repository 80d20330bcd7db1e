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
#include <vector>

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

// Who is at the other end of a connection.
struct Peer {
  std::string address;  // "192.0.2.7", "2001:db8::1"; "local" for a pipe or a Unix socket
  int port = 0;
  // A loopback address (127.0.0.0/8, ::1, ::ffff:127.x) or no network at
  // all (a pipe, a Unix socket): nobody can listen on the way.
  bool local = false;
  // "192.0.2.7:1234", "[2001:db8::1]:1234", "local": for the log.
  std::string text() const;
};

// Accepts one connection; `peer` tells who. kNoSocket when none came
// (EINTR, EAGAIN) or on an error. The new socket does not block: reads
// and writes go through the waits below, so that no client can hold a
// thread in a read or a write that never ends.
Socket accept_connection(Socket listener, Peer* peer);

// The peer of a descriptor the server was handed (inetd, systemd): its
// address for a TCP socket, else local.
Peer peer_of(Socket socket);

// Makes reads and writes on `socket` return at once when they cannot go
// on (EAGAIN) rather than block. False when the descriptor refuses.
bool set_nonblocking(Socket socket);

// A clock for deadlines: milliseconds that only ever grow (CLOCK_MONOTONIC),
// unmoved by changes of the system time.
int64_t monotonic_ms();

// Waits until `socket` can be read: 1 readable (or closed by the peer), 0
// timed out, -1 interrupted by a signal or failed. A negative timeout
// waits for ever.
int wait_readable(Socket socket, int timeout_ms);

// Waits until one of `sockets` can be read: its index, -1 on a timeout,
// -2 when interrupted by a signal or failed.
int wait_readable_any(const std::vector<Socket>& sockets, int timeout_ms);

// Waits until `socket` can be written: as wait_readable.
int wait_writable(Socket socket, int timeout_ms);

// Reads what is there, at most `size` bytes: the count, 0 at the end, -1
// on an error (EINTR is retried), kWouldBlock when a non-blocking socket
// has nothing yet.
inline constexpr long kWouldBlock = -2;
long read_some(Socket socket, char* buffer, size_t size);

// Writes what the socket takes now, at most `size` bytes: the count, -1
// when the peer is gone or on an error, kWouldBlock when a non-blocking
// socket takes nothing yet. MSG_NOSIGNAL as for write_all.
long write_some(Socket socket, const char* data, size_t size);

// Writes all of `data`, retrying short writes and EINTR; false when the
// peer is gone. MSG_NOSIGNAL (for sockets) keeps a vanished client from
// killing the server with SIGPIPE.
bool write_all(Socket socket, std::string_view data);

void close_socket(Socket socket);

// Whether the file at `path` may be read or written by users other than
// its owner and group (its mode has o+r or o+w): a private key must not
// be. False with `error` set when the file cannot be looked at.
bool open_to_others(const std::string& path, unsigned* mode, std::string* error);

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

// True when crypt(3) here knows the method of `hash` (its "$id$" prefix,
// or the two-character salt of traditional DES) and would check a password
// against it.
bool crypt_knows_method(const std::string& hash);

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

// Keeps the C library's allocator to `count` arenas. glibc gives each busy
// thread an arena of its own, and each keeps the memory its thread freed:
// with one thread per client that multiplies the memory of a server for
// little speed.
void limit_allocator_arenas(int count);

// This process's peak resident memory in KiB (getrusage).
long peak_rss_kib();

}  // namespace morvalen::platform

#endif  // MORVALEN_PLATFORM_NETWORK_H_
