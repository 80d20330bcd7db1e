// SPDX-License-Identifier: MIT
// A base packed by mbtool stays crashmail's base: the peer tosses more mail
// into it and scans local mail out of it, and afterwards every message is
// there once, in order, and the check passes. JAM keeps its numbers through
// a pack; the *.MSG directory is packed with --renumber, which closes up
// the file names crashmail numbers after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interop/peer_mail.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

struct PackPeerCase {
  const char* crashmail_type;  // "JAM" or "MSG"
  char letter;
  std::vector<std::string> pack_options;
};

class PackPeerTest : public PeerTest, public ::testing::WithParamInterface<PackPeerCase> {};

std::string subject_of(int seq) { return "Letter " + std::to_string(seq); }

// `count` netmails from the link with subjects Letter first..first+count-1.
Packet letters(int first, int count) {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  for (int seq = first; seq < first + count; ++seq) {
    packet.messages.push_back(netmail(kLink, kOwn, "Sender", "Sysop", subject_of(seq), 0,
                                      "Body of letter " + std::to_string(seq) + "\r"));
  }
  return packet;
}

// The subjects of the live messages (a JAM base keeps an empty index
// record for each number a pack dropped).
std::vector<std::string> subjects(const std::vector<StoredMessage>& messages) {
  std::vector<std::string> all;
  for (const StoredMessage& message : messages) {
    if (!message.deleted) all.push_back(message.subject);
  }
  return all;
}

TEST_P(PackPeerTest, ThePeerTossesIntoAndScansOutOfAPackedBase) {
  const PackPeerCase& param = GetParam();
  CrashmailTree tree(param.crashmail_type, param.crashmail_type);
  const std::string area = std::string(1, param.letter) + tree.netmail_path();
  tree.put_inbound(letters(1, 12));
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  // Delete every third letter from the top, so that the highest stays.
  std::vector<std::string> expected;
  std::vector<StoredMessage> tossed = read_area(area);
  ASSERT_EQ(tossed.size(), 12u);
  for (size_t i = 0; i < tossed.size(); ++i) {
    if (i % 3 == 1) {
      RunResult deleted = mbtool({"delete", area, std::to_string(tossed[i].number)});
      ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
    } else {
      expected.push_back(tossed[i].subject);
    }
  }
  std::vector<std::string> pack = {"pack", area};
  pack.insert(pack.end(), param.pack_options.begin(), param.pack_options.end());
  RunResult packed = mbtool(pack);
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;

  tree.put_inbound(letters(13, 3));
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  for (int seq = 13; seq < 16; ++seq) expected.push_back(subject_of(seq));

  if (param.letter == 'F') {
    // Local mail the peer must find among the closed-up files and export.
    RunResult posted = mbtool({"post", area, "--from", "Me", "--to", "Far", "--subject", "Out",
                               "--orig", "2:250/1", "--dest", "2:250/2", "--type", "net",
                               "--attr", "local", "--kludge", "MSGID: 2:250/1 cafe"},
                              "Goes out after the pack\n");
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    expected.push_back("Out");
    ASSERT_EQ(tree.scan(), 0) << tree.last_output();
    std::vector<Packet> packets = tree.outbound_packets();
    ASSERT_EQ(packets.size(), 1u) << tree.last_output();
    ASSERT_EQ(packets[0].messages.size(), 1u);
    EXPECT_EQ(packets[0].messages[0].subject, "Out");
  }

  std::vector<StoredMessage> after = read_area(area);
  EXPECT_EQ(subjects(after), expected);
  for (size_t i = 1; i < after.size(); ++i) EXPECT_LT(after[i - 1].number, after[i].number);
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, PackPeerTest,
                         ::testing::Values(PackPeerCase{"JAM", 'J', {}},
                                           PackPeerCase{"MSG", 'F', {"--renumber"}}),
                         [](const auto& info) { return std::string(info.param.crashmail_type); });

}  // namespace
}  // namespace morvalen::testing
