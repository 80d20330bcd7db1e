// SPDX-License-Identifier: MIT
#include "tests/interop/crashmail_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace morvalen::testing {
namespace {

// Runs crashmail as a child process inside a temporary directory tree and exchanges mail with it
// through files. The constructor lays out the directories, put_inbound adds encoded packets, and
// toss, scan and start_toss rewrite the configuration before they start the program through
// ChildRun. Each run truncates crashmail.out, so last_output must be read before the next one
// starts. ChildRun holds a positive pid_ only until the child has been reaped, and running, wait
// and the destructor all depend on that.
constexpr int kCrashmailTimeoutMs = 60000;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Cuts the search path at its colons and returns the first executable match. With "/usr/bin:/bin"
// the entries are characters 0 to 7 and 9 to 12; start then becomes 14, past the size of 13, and
// the loop ends. Empty entries are skipped rather than read as the current directory.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

ChildRun::ChildRun(const std::vector<std::string>& argv, const std::string& directory,
                   const std::string& output_path) {
  // Everything the child needs is made before the fork; after it the
  // child only calls what is safe there.
  std::vector<char*> args;
  // execv wants pointers to non-const char but does not write through them. They point into argv,
  // which outlives the call, and the child works on its own copy of that memory.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The output file is opened before chdir, so a relative output_path is resolved against the
    // caller's directory, not the child's. _exit keeps the child from running the parent's exit
    // handlers or flushing its copied stdio buffers.
    if (out < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails. The empty path that find_program returns for a missing
    // program therefore shows up as exit code 127.
    _exit(127);
  }
}

ChildRun::~ChildRun() {
  // A zero limit still polls once, then kills and reaps a child that is running, so no process
  // outlives its ChildRun.
  if (pid_ > 0) wait(0);
}

bool ChildRun::running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) {
    // Once reaped, the process id may be reused by the system, so it is forgotten here and no
    // later call can wait for or signal a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls every 10 ms. The child's state is checked before the deadline, so one that has already
// ended gives its exit code even with a limit of 0. status_ is kept, so a second call returns the
// same result.
int ChildRun::wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // This wait may block because SIGKILL cannot be caught or ignored; it also removes the
      // zombie.
      waitpid(pid_, &status_, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int run_program(const std::vector<std::string>& argv, const std::string& directory,
                const std::string& output_path, int timeout_ms) {
  ChildRun child(argv, directory, output_path);
  return child.wait(timeout_ms);
}

CrashmailTree::CrashmailTree(const std::string& netmail_type, const std::string& echo_type)
    : netmail_type_(netmail_type), echo_type_(echo_type) {
  // create_directory makes a single level, so "bases" has to come before the directories inside
  // it.
  for (const char* sub : {"inbound", "outbound", "work", "packets", "bases", "bases/netmail",
                          "bases/echo"}) {
    std::filesystem::create_directory(dir_.file(sub));
  }
}

std::string CrashmailTree::netmail_path() const {
  return netmail_type_ == "MSG" ? dir_.file("bases/netmail") : dir_.file("bases/netmail/netmail");
}

std::string CrashmailTree::echo_path() const {
  return echo_type_ == "MSG" ? dir_.file("bases/echo") : dir_.file("bases/echo/echo");
}

void CrashmailTree::write_config() const {
  std::string cfg;
  auto line = [&cfg](const std::string& text) { cfg += text + "\n"; };
  line("SYSOP \"Test Sysop\"");
  line("LOGFILE " + quoted(dir_.file("crashmail.log")));
  line("LOGLEVEL 3");
  line("DUPEFILE " + quoted(dir_.file("dupes")) + " 200");
  line("DUPEMODE IGNORE");
  line("DEFAULTZONE 2");
  line("FORCEINTL");  // exported netmail shows both zones even within one zone
  line("INBOUND " + quoted(dir_.file("inbound")));
  line("OUTBOUND " + quoted(dir_.file("outbound")));
  line("TEMPDIR " + quoted(dir_.file("work")));
  line("CREATEPKTDIR " + quoted(dir_.file("work")));
  line("PACKETDIR " + quoted(dir_.file("packets")));
  line("STATSFILE " + quoted(dir_.file("stats")));
  line(std::string("AKA ") + kOwnAddress);
  line(std::string("NODE ") + kLinkAddress + " \"\" \"\"");
  line(std::string("ROUTE \"*:*/*.*\" ") + quoted(kLinkAddress) + " " + kOwnAddress);
  line(std::string("NETMAIL \"NETMAIL\" ") + kOwnAddress + " " + netmail_type_ + " " +
       quoted(netmail_path()));
  line(std::string("IMPORT ") + kOwnPoint);
  // The BAD area is JAM in every tree; only the netmail and echo areas follow the types given to
  // the constructor.
  line(std::string("AREA \"BAD\" ") + kOwnAddress + " JAM " + quoted(dir_.file("bases/bad")));
  line(std::string("AREA ") + quoted(kEchoTag) + " " + kOwnAddress + " " + echo_type_ + " " +
       quoted(echo_path()));
  line(std::string("EXPORT ") + kLinkAddress);
  write_text(dir_.file("crashmail.prefs"), cfg);
}

std::vector<std::string> CrashmailTree::command(const std::string& action) const {
  return {find_program("crashmail"), "SETTINGS", dir_.file("crashmail.prefs"), action};
}

void CrashmailTree::put_inbound(const Packet& packet) {
  // crashmail tosses only packets named with eight hexadecimal digits.
  char name[32];
  // The counter keeps names distinct within one tree: the first packet is 00000100.pkt, the second
  // 00000101.pkt.
  std::snprintf(name, sizeof name, "inbound/%08x.pkt", 0x100 + packets_written_++);
  write_bytes(dir_.file(name), encode_packet(packet));
}

int CrashmailTree::toss() {
  write_config();
  return run_program(command("TOSS"), root(), dir_.file("crashmail.out"), kCrashmailTimeoutMs);
}

int CrashmailTree::scan() {
  write_config();
  return run_program(command("SCAN"), root(), dir_.file("crashmail.out"), kCrashmailTimeoutMs);
}

// ChildRun can be neither copied nor moved, so it is built directly in the caller's object. The
// caller must hold on to it, since destroying it kills a toss that is still running.
ChildRun CrashmailTree::start_toss() {
  write_config();
  return ChildRun(command("TOSS"), root(), dir_.file("crashmail.out"));
}

std::string CrashmailTree::last_output() const { return read_text(dir_.file("crashmail.out")); }

std::vector<Packet> CrashmailTree::outbound_packets() const {
  std::vector<Packet> packets;
  // The directory is read in no particular order, so callers must not rely on the order of the
  // packets.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("outbound"))) {
    // Unpacked netmail by flavour (BinkleyTerm outbound): normal, crash,
    // hold, direct.
    std::string ext = entry.path().extension().string();
    if (ext != ".out" && ext != ".cut" && ext != ".hut" && ext != ".dut") continue;
    // A file that does not decode is left out of the result without an error.
    std::optional<Packet> packet = decode_packet(read_bytes(entry.path().string()));
    if (packet) packets.push_back(std::move(*packet));
  }
  return packets;
}

}  // namespace morvalen::testing
