// SPDX-License-Identifier: MIT
// Test support: one NNTP session with mbnntpd --inetd, the server's
// standard input and output being one end of a socket pair, and the test
// speaking the protocol line by line on the other.
#ifndef MORVALEN_TESTS_NNTP_INETD_SESSION_H_
#define MORVALEN_TESTS_NNTP_INETD_SESSION_H_

#include <sys/types.h>

#include <string>

namespace morvalen::testing {

// "fido-secret" hashed with crypt(3) (SHA-512), for the USER lines of test
// configurations.
inline constexpr const char* kTestPassword = "fido-secret";
inline constexpr const char* kTestPasswordHash =
    "$6$morvalentest$Lb7RtXx9JHEMbez3qT.vTaNooBvhxCn3UhwDha0Q41Zhw.a9B2p7GhPQrnREu6s8TQr6p932btoxd./"
    "02HphK0";

// The mbnntpd of this build (MORVALEN_BIN_DIR, else build/bin).
std::string mbnntpd_program();

class InetdSession {
 public:
  // Starts the server on `config`, its standard error into `error_log`.
  InetdSession(const std::string& config, const std::string& error_log);
  ~InetdSession();
  InetdSession(const InetdSession&) = delete;
  InetdSession& operator=(const InetdSession&) = delete;

  // The next response line, without CR LF; empty after a time limit or
  // end of the connection.
  std::string read_line();
  // Sends `command` with CR LF and gives the response line.
  std::string command(const std::string& command);
  // AUTHINFO USER and PASS; the last response.
  std::string login(const std::string& user, const std::string& password);
  // POST of `article` (LF lines, dot-stuffed here); the final response.
  std::string post(const std::string& article);
  // POST and, after the 340, the article, without waiting for the answer;
  // false when the server did not ask for the article.
  bool send_post(const std::string& article);
  pid_t server_pid() const { return server_; }

 private:
  void send(const std::string& bytes);

  int socket_ = -1;
  pid_t server_ = -1;
  std::string pending_;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_NNTP_INETD_SESSION_H_
