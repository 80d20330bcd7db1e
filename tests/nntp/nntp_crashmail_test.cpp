// SPDX-License-Identifier: MIT
// mbnntpd beside Debian's crashmail: while crashmail tosses echomail into
// the area a group serves (JAM and *.MSG), readers keep selecting the group
// and asking OVER of all of it; no answer may list a message twice or out
// of order, and afterwards the group holds every tossed message once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <morvalen/morvalen.h>

#include "platform/network.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/interop/peer_mail.h"

namespace morvalen::testing {
namespace {

// Four packets of 60 give the 240 messages the last check expects. Both numbers are printed with
// %04x, so every serial stays eight digits and unique.
constexpr int kPackets = 4;
constexpr int kPerPacket = 60;

std::string bin_dir() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return dir == nullptr ? "build/bin" : dir;
}

// A line-oriented NNTP client over the platform's sockets.
class Client {
 public:
  explicit Client(uint16_t port) {
    std::string error;
    socket_ = platform::connect_tcp("127.0.0.1", port, &error);
    // The server speaks first: its greeting must be taken here, or each command would get the
    // answer to the one before it.
    if (socket_ != platform::kNoSocket) line();
  }
  ~Client() { platform::close_socket(socket_); }
  bool connected() const { return socket_ != platform::kNoSocket; }

  std::string command(const std::string& text) {
    platform::write_all(socket_, text + "\r\n");
    return line();
  }
  std::vector<std::string> block() {
    std::vector<std::string> lines;
    // Ends at the lone dot, but also at the empty string line() gives on a time limit or closed
    // connection, so a lost server cannot hold the loop.
    for (std::string l = line(); l != "." && !l.empty(); l = line()) lines.push_back(l);
    return lines;
  }

 private:
  // Gives one line without CR LF. One read may bring several lines or part of one; the rest stays
  // in buffer_ for the next call.
  std::string line() {
    for (;;) {
      const size_t lf = buffer_.find("\r\n");
      if (lf != std::string::npos) {
        std::string l = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 2);
        return l;
      }
      if (platform::wait_readable(socket_, 20000) != 1) return {};
      char chunk[65536];
      const long got = platform::read_some(socket_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  platform::Socket socket_ = platform::kNoSocket;
  std::string buffer_;
};

uint16_t free_port() {
  std::string error;
  // Port 0 lets the system choose a port. The socket is closed again so that the server can bind
  // that number itself.
  const platform::Socket s = platform::listen_tcp("127.0.0.1", 0, &error);
  const int port = platform::bound_port(s);
  platform::close_socket(s);
  return static_cast<uint16_t>(port);
}

Packet echo_packet(int packet_number) {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  for (int i = 0; i < kPerPacket; ++i) {
    PacketMessage m;
    m.orig = kLink;
    m.dest = kOwn;
    m.from = "Echo Writer";
    m.to = "All";
    m.subject = "Echo " + std::to_string(packet_number) + "." + std::to_string(i);
    char serial[16];
    // Packet 2, message 10 gets "0002000a"; the test rebuilds the same serial to look for each
    // Message-ID.
    std::snprintf(serial, sizeof serial, "%04x%04x", packet_number, i);
    m.text = std::string("AREA:") + CrashmailTree::kEchoTag + "\r\x01MSGID: 2:250/2 " + serial +
             "\rBody\r--- test\r * Origin: Test link (2:250/2)\rSEEN-BY: 250/1 2\r\x01PATH: 250/2\r";
    packet.messages.push_back(m);
  }
  return packet;
}

// The Message-IDs an OVER of the whole group gives, in its order; the
// numbers must ascend.
std::vector<std::string> over_ids(Client& client, bool* ascending) {
  const std::string group = client.command("GROUP fido.toss");
  *ascending = true;
  if (group.rfind("211 ", 0) != 0) return {};
  if (client.command("OVER 1-").rfind("224", 0) != 0) return {};
  std::vector<std::string> ids;
  long previous = 0;
  for (const std::string& line : client.block()) {
    const long number = std::stol(line.substr(0, line.find('\t')));
    // Not greater, rather than less, so a repeated number fails as well as a step back.
    if (number <= previous) *ascending = false;
    previous = number;
    // Number, subject, from and date come before the Message-ID, so start moves past four tabs. A
    // line with fewer tabs adds no id, which the final count would show.
    size_t field = 0, start = 0;
    while (field < 4 && start != std::string::npos) {
      start = line.find('\t', start);
      if (start != std::string::npos) ++start;
      ++field;
    }
    if (start != std::string::npos) ids.push_back(line.substr(start, line.find('\t', start) - start));
  }
  return ids;
}

class NntpBesideCrashmail : public ::testing::TestWithParam<const char*> {};

TEST_P(NntpBesideCrashmail, ReadersDuringATossSeeEachMessageOnce) {
  if (find_program("crashmail").empty()) GTEST_SKIP() << kCrashmailMissing;
  const std::string type = GetParam();
  CrashmailTree tree(type, type);
  const std::string area_id = (type == "JAM" ? "J" : "F") + tree.echo_path();
  ASSERT_TRUE(Area::create(area_id).has_value());
  const uint16_t port = free_port();
  const std::string config = tree.path("mbnntpd.cfg");
  {
    auto area = Area::open(area_id, Access::read_only);
    ASSERT_TRUE(area.has_value());
  }
  FILE* f = std::fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "LISTEN 127.0.0.1:%u\nLOGFILE \"%s\"\nGROUP fido.toss \"%s\" ECHO 2:250/1 \"o\"\n", port,
               tree.path("mbnntpd.log").c_str(), area_id.c_str());
  std::fclose(f);
  ChildRun server({bin_dir() + "/mbnntpd", "--config", config}, tree.root(), tree.path("server.out"));
  bool up = false;
  // Up to 100 tries with 50 ms between them, about five seconds of waiting, for the server to
  // begin listening.
  for (int i = 0; i < 100 && !up; ++i) {
    Client probe(port);
    up = probe.connected();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << "mbnntpd did not listen";

  // All packets lie in the inbound before the readers start, so a single toss run has the whole
  // load to work through.
  for (int p = 0; p < kPackets; ++p) tree.put_inbound(echo_packet(p));
  std::atomic<bool> tossing{true};
  std::atomic<int> answers{0}, faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // The threads use this test's locals by reference, so they must be joined before it returns.
    // Each has its own connection.
    readers.emplace_back([&] {
      Client client(port);
      while (tossing.load()) {
        bool ascending = true;
        const std::vector<std::string> ids = over_ids(client, &ascending);
        const std::set<std::string> unique(ids.begin(), ids.end());
        if (!ascending || unique.size() != ids.size()) faults.fetch_add(1);
        answers.fetch_add(1);
      }
    });
  }
  ChildRun toss = tree.start_toss();
  // EXPECT, not ASSERT: returning here would destroy threads not yet joined, which ends the whole
  // program.
  EXPECT_EQ(toss.wait(60000), 0) << tree.last_output();
  tossing = false;
  for (std::thread& t : readers) t.join();
  // Without an answer the zero faults below would prove nothing.
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(faults.load(), 0) << "an OVER listed a message twice or out of order";

  Client client(port);
  bool ascending = true;
  const std::vector<std::string> ids = over_ids(client, &ascending);
  std::map<std::string, int> seen;
  for (const std::string& id : ids) ++seen[id];
  EXPECT_EQ(ids.size(), static_cast<size_t>(kPackets * kPerPacket)) << tree.last_output();
  for (int p = 0; p < kPackets; ++p) {
    for (int i = 0; i < kPerPacket; ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "<%04x%04x@f2.n250.z2.fidonet.org>", p, i);
      EXPECT_EQ(seen[id], 1) << id;
    }
  }
  EXPECT_TRUE(ascending);
  client.command("QUIT");
}

// The value is both area types of the tree and picks the prefix of the area id, J or F.
INSTANTIATE_TEST_SUITE_P(Formats, NntpBesideCrashmail, ::testing::Values("JAM", "MSG"));

}  // namespace
}  // namespace morvalen::testing
