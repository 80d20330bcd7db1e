// SPDX-License-Identifier: MIT
#include "tests/nntp/inetd_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace morvalen::testing {

namespace {
// Starts the server as a child process on a socket pair and talks to it in CR LF lines. The
// constructor sets socket_ and server_; command sends one line and takes one answer through
// read_line, and login, post and send_post build on that. Bytes received beyond the wanted line
// wait in pending_, so answers come out in the order they arrived, and the greeting must be read
// before the first command. Each wait for more bytes has this limit of 30 seconds.
constexpr int kResponseTimeoutMs = 30000;
}

std::string mbnntpd_program() {
  const char* bin = std::getenv("MORVALEN_BIN_DIR");
  return std::filesystem::absolute(std::string(bin != nullptr ? bin : "build/bin") + "/mbnntpd")
      .string();
}

InetdSession::InetdSession(const std::string& config, const std::string& error_log) {
  int pair[2];
  // Close-on-exec matters: a server that inherited the test's end would never see the connection
  // close. The copies dup2 makes on 0 and 1 do not carry the flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  // Made absolute before the child changes directory, since the default build/bin is relative.
  const std::string program = mbnntpd_program();
  server_ = fork();
  if (server_ < 0) throw std::runtime_error("fork failed");
  if (server_ == 0) {
    // The server works in the test's directory, so that whatever it might
    // leave in its working directory stays within the test's files.
    const std::string directory = std::filesystem::path(config).parent_path().string();
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    int err = open(error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    if (err >= 0) dup2(err, 2);
    execl(program.c_str(), program.c_str(), "--config", config.c_str(), "--inetd",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy left open, recv would not report the end of the connection when the server
  // exits.
  close(pair[1]);
  socket_ = pair[0];
}

InetdSession::~InetdSession() {
  if (socket_ >= 0) close(socket_);
  if (server_ > 0) {
    // The server ends when its connection does; give it a moment, then stop it.
    for (int i = 0; i < 200; ++i) {
      // Up to 200 tries of 10 ms, about 2 seconds. This also reaps a server that the test has
      // killed itself.
      if (waitpid(server_, nullptr, WNOHANG) == server_) return;
      usleep(10000);
    }
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
  }
}

void InetdSession::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished server into an error here instead of a SIGPIPE that ends the
    // test program.
    ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string InetdSession::read_line() {
  while (true) {
    const size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      return line;
    }
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, kResponseTimeoutMs) <= 0) return {};
    char buffer[4096];
    ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string InetdSession::command(const std::string& line) {
  send(line + "\r\n");
  return read_line();
}

std::string InetdSession::login(const std::string& user, const std::string& password) {
  std::string response = command("AUTHINFO USER " + user);
  if (response.rfind("381", 0) != 0) return response;
  return command("AUTHINFO PASS " + password);
}

namespace {

std::string dot_stuffed(const std::string& article) {
  std::string wire;
  size_t start = 0;
  while (start < article.size()) {
    size_t end = article.find('\n', start);
    if (end == std::string::npos) end = article.size();
    std::string line = article.substr(start, end - start);
    // A line ".x" goes out as "..x", so a lone dot in the article is not taken for its end.
    if (!line.empty() && line[0] == '.') wire += '.';
    wire += line + "\r\n";
    start = end + 1;
  }
  return wire + ".\r\n";
}

}  // namespace

std::string InetdSession::post(const std::string& article) {
  std::string response = command("POST");
  if (response.rfind("340", 0) != 0) return response;
  send(dot_stuffed(article));
  return read_line();
}

bool InetdSession::send_post(const std::string& article) {
  if (command("POST").rfind("340", 0) != 0) return false;
  send(dot_stuffed(article));
  return true;
}

}  // namespace morvalen::testing
