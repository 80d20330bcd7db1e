// SPDX-License-Identifier: MIT
// Test support: a private FidoNet system for Debian's crashmail tosser in a
// temporary directory (inbound, outbound, work directories and a generated
// configuration), and a small process runner with a time limit, so that the
// tests can toss packets into our bases and scan local mail out of them.
//
// The system is 2:250/1; its one link is 2:250/2, through which all
// netmail for other nodes is routed.
#ifndef MORVALEN_TESTS_INTEROP_CRASHMAIL_TREE_H_
#define MORVALEN_TESTS_INTEROP_CRASHMAIL_TREE_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/interop/fido_packet.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {

// The full path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

// The skip message of every test here when the peer is missing.
inline constexpr const char* kCrashmailMissing =
    "crashmail is not installed (apt-get install crashmail); peer tests skipped";

// A process started with fork/exec, its output going to a file.
class ChildRun {
 public:
  // Starts `argv` in `directory` with stdout and stderr to `output_path`.
  ChildRun(const std::vector<std::string>& argv, const std::string& directory,
           const std::string& output_path);
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  bool running();
  // The exit code, or -1 when the process had to be killed after
  // `timeout_ms` or did not end normally.
  int wait(int timeout_ms);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a program to its end (at most `timeout_ms`); its exit code, or -1.
int run_program(const std::vector<std::string>& argv, const std::string& directory,
                const std::string& output_path, int timeout_ms);

class CrashmailTree {
 public:
  static constexpr const char* kOwnAddress = "2:250/1";
  static constexpr const char* kOwnPoint = "2:250/1.4";  // imported like the node
  static constexpr const char* kLinkAddress = "2:250/2";
  static constexpr const char* kEchoTag = "TEST.ECHO";

  // `netmail_type` and `echo_type` are crashmail's base kinds, "JAM" or
  // "MSG"; the bases are netmail_path() and echo_path().
  CrashmailTree(const std::string& netmail_type, const std::string& echo_type);

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // The base path of the netmail area: a JAM base name or a *.MSG directory.
  std::string netmail_path() const;
  std::string echo_path() const;

  // Writes the packet into the inbound directory under a fresh name.
  void put_inbound(const Packet& packet);
  // crashmail TOSS or SCAN; the exit code (-1 after the time limit).
  int toss();
  int scan();
  // Starts a toss without waiting for it.
  ChildRun start_toss();
  // What crashmail printed in its last run.
  std::string last_output() const;

  // Every packet crashmail left in the outbound directory, decoded.
  std::vector<Packet> outbound_packets() const;

 private:
  void write_config() const;
  std::vector<std::string> command(const std::string& action) const;

  TempDir dir_;
  std::string netmail_type_;
  std::string echo_type_;
  int packets_written_ = 0;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_INTEROP_CRASHMAIL_TREE_H_
