// SPDX-License-Identifier: MIT
#include "platform/network.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

namespace morvalen::platform {
namespace {

// Gives the server its POSIX sockets, signal flags, crypt(3) password checks and system log. A
// listener from listen_tcp goes to accept_connection, which returns a non-blocking descriptor and
// a Peer saying where the client is. Reads and writes on it return kWouldBlock instead of waiting,
// and the wait functions poll until there is something to do. Signal handlers only set the two
// flags below, which the server loop has to look at through take_hangup and stop_requested after a
// wait returns. These flags are the file's own shared state.
volatile std::sig_atomic_t g_hangup = 0;
volatile std::sig_atomic_t g_stop = 0;

void on_hangup(int) { g_hangup = 1; }
void on_stop(int) { g_stop = 1; }

// The handler stays installed after it has run, so one call per signal lasts for the life of the
// process.
void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked accept() or poll() must return so that the
  // loop sees the flag.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

Peer peer_from(const sockaddr_storage& address) {
  Peer peer;
  char host[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    peer.port = ntohs(v4->sin_port);
    peer.local = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    const in6_addr& a = v6->sin6_addr;
    // An IPv4 client of a dual-stack socket comes as ::ffff:a.b.c.d; it is
    // counted (MAXPERADDRESS) and logged as a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      // A mapped address holds its IPv4 part in the last four of its sixteen bytes, already in the
      // network order inet_ntop expects.
      inet_ntop(AF_INET, &a.s6_addr[12], host, sizeof host);
      peer.local = a.s6_addr[12] == 127;
    } else {
      inet_ntop(AF_INET6, &a, host, sizeof host);
      peer.local = IN6_IS_ADDR_LOOPBACK(&a);
    }
    peer.port = ntohs(v6->sin6_port);
  } else {
    // A Unix socket: the other end is on this machine.
    std::strcpy(host, "local");
    peer.local = true;
  }
  peer.address = host;
  return peer;
}

}  // namespace

// Tries the resolved addresses in turn and returns the first that can be bound and listened on, so
// a name with several addresses still gives one listener. An empty host is passed as null, which
// with AI_PASSIVE means the wildcard address. The caller owns the descriptor returned.
Socket listen_tcp(const std::string& host, uint16_t port, std::string* error) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return kNoSocket;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    const int on = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 64) == 0) return fd;
    // Taken before close, which may set errno itself.
    last_error = std::strerror(errno);
    close(fd);
  }
  *error = "cannot listen on " + host + ":" + service + ": " + last_error;
  return kNoSocket;
}

// Connects to the first address that answers, blocking in connect for each one tried. Success is
// told by the descriptor alone: *error may hold the reason an earlier address failed even when a
// later one connected.
Socket connect_tcp(const std::string& host, uint16_t port, std::string* error) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return kNoSocket;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    *error = std::strerror(errno);
    close(fd);
  }
  if (error->empty()) *error = "no address";
  return kNoSocket;
}

// Asks the kernel rather than the configuration, so a listener opened on port 0 gives the port it
// was really assigned. The result is -1 for a failed query or a socket that is neither IPv4 nor
// IPv6.
int bound_port(Socket listener) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

std::string Peer::text() const {
  if (address == "local") return address;
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

Socket accept_connection(Socket listener, Peer* peer) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  const int fd =
      accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kNoSocket;
  // The server writes whole answers, never a byte at a time; Nagle's wait
  // for an ACK would only hold back the last small piece of one (a TLS
  // handshake's session tickets followed by the greeting stalled 40 ms
  // on the client's delayed ACK).
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *peer = peer_from(address);
  return fd;
}

Peer peer_of(Socket socket) {
  sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A pipe (ENOTSOCK) or an unconnected descriptor: no network between.
    Peer peer;
    peer.address = "local";
    peer.local = true;
    return peer;
  }
  return peer_from(address);
}

bool set_nonblocking(Socket socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  // F_SETFL replaces all status flags, so the ones just read are passed back with O_NONBLOCK
  // added.
  return (flags & O_NONBLOCK) != 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345 ms. The clock counts from an arbitrary start and is not moved
  // by setting the date, so only differences between two values mean anything.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// Returns 1 when ready, 0 on timeout and -1 on failure, which includes EINTR: a signal ends the
// wait early so that its flag can be looked at. Ready also covers an error or hang-up, which the
// next read or write then reports.
int wait_for(Socket socket, short events, int timeout_ms) {
  pollfd entry{socket, events, 0};
  const int rc = poll(&entry, 1, timeout_ms);
  if (rc < 0) return -1;
  return rc == 0 ? 0 : 1;
}

}  // namespace

int wait_readable(Socket socket, int timeout_ms) { return wait_for(socket, POLLIN, timeout_ms); }

int wait_writable(Socket socket, int timeout_ms) { return wait_for(socket, POLLOUT, timeout_ms); }

// Returns the index of the first ready socket in the vector's order, -1 on timeout and -2 when
// poll fails or is interrupted. Two ready sockets are reported one per call, the lower index
// first.
int wait_readable_any(const std::vector<Socket>& sockets, int timeout_ms) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (Socket s : sockets) entries.push_back(pollfd{s, POLLIN, 0});
  const int rc = poll(entries.data(), entries.size(), timeout_ms);
  if (rc < 0) return -2;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Nonzero rather than POLLIN alone, since a closed or failed connection may set only POLLHUP
    // or POLLERR.
    if (entries[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}

// Zero means the other end has closed (or size was 0), which is why an empty non-blocking socket
// needs its own value, kWouldBlock. An interrupted read is simply repeated.
long read_some(Socket socket, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(socket, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    if (errno != EINTR) return -1;
  }
}

// May write less than asked; write_all goes on with the rest. MSG_NOSIGNAL turns a closed
// connection into EPIPE, but the write used for pipes has no such flag and relies on SIGPIPE being
// ignored, as install_server_signals arranges.
long write_some(Socket socket, const char* data, size_t size) {
  for (;;) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    // Standard output in --inetd mode may be a pipe rather than a socket.
    if (n < 0 && errno == ENOTSOCK) n = write(socket, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    if (errno != EINTR) return -1;
  }
}

bool write_all(Socket socket, std::string_view data) {
  while (!data.empty()) {
    const long n = write_some(socket, data.data(), data.size());
    if (n == kWouldBlock) {
      // A non-blocking socket that is full: wait, as a blocking one would.
      if (wait_writable(socket, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n < 0) return false;
    // Only what was accepted is dropped: 4 of 10 bytes written leaves 6 for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void close_socket(Socket socket) {
  if (socket >= 0) close(socket);
}

// True when the "other" class may read or write the file: 0644 gives true, 0640 false. A false
// result also stands for a failed stat, and then *error is set and *mode left alone.
bool open_to_others(const std::string& path, unsigned* mode, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  *mode = info.st_mode & 07777;
  return (info.st_mode & (S_IROTH | S_IWOTH)) != 0;
}

void install_server_signals() {
  signal(SIGPIPE, SIG_IGN);
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
}

// Clears the flag as it reports it, so several hang-ups before one call count as one, and one
// arriving later, while the caller acts on this, is seen by the next call. The stop flag, in
// contrast, is never cleared.
bool take_hangup() {
  if (g_hangup == 0) return false;
  g_hangup = 0;
  return true;
}

bool stop_requested() { return g_stop != 0; }

bool password_matches(const std::string& password, const std::string& hash) {
  if (hash.empty() || hash[0] == '*' || hash[0] == '!') return false;
  // crypt_r keeps its state in the caller's buffer: threads may check at once.
  auto data = std::make_unique<crypt_data>();
  // The stored hash serves as the setting: crypt reads the method and salt from its beginning, so
  // the right password yields the same string again.
  const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
  if (result == nullptr || result[0] == '*') return false;
  const size_t length = std::strlen(result);
  if (length != hash.size()) return false;
  // Compare every byte, so the time taken does not tell how much matched.
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
  return difference == 0;
}

bool crypt_knows_method(const std::string& hash) {
  if (hash.empty()) return false;
  auto data = std::make_unique<crypt_data>();
  // The hash as the setting: crypt answers a method it does not know (or
  // has disabled) with a string starting "*".
  const char* result = crypt_r("", hash.c_str(), data.get());
  return result != nullptr && result[0] != '*';
}

std::string hash_password(const std::string& password) {
  // Null and zero arguments leave the method, its cost and the random bytes to the library's
  // defaults. On failure the function returns an empty string, which password_matches refuses for
  // every password.
  const char* salt = crypt_gensalt(nullptr, 0, nullptr, 0);
  if (salt == nullptr) return {};
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), salt, data.get());
  if (result == nullptr || result[0] == '*') return {};
  return result;
}

// openlog keeps the pointer, not a copy, so ident must stay valid as long as anything is logged; a
// string literal does.
void open_system_log(const char* ident) { openlog(ident, LOG_PID, LOG_NEWS); }

void write_system_log(bool is_error, const std::string& text) {
  // The text goes in as an argument, never as the format, so a percent sign in it is logged as it
  // stands.
  syslog(is_error ? LOG_ERR : LOG_INFO, "%s", text.c_str());
}

UtcTime utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
  gmtime_r(&now, &parts);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void limit_allocator_arenas(int count) { mallopt(M_ARENA_MAX, count); }

long peak_rss_kib() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace morvalen::platform
