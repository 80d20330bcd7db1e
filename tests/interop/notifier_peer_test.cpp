// The notifier on mail tossed by crashmail: gated Internet mails land in a
// JAM or *.MSG netmail area through the peer, morvalen extracts the accepted
// ones byte for byte and rejects the wrong sender, and the area stays fit
// for the peer afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/peer_mail.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr const char* kRecipient = "Gateway";
constexpr const char* kRecipientDirectory = "GATEWAY";  // the notifier upper-cases it
constexpr const char* kAcceptedSender = "john@example.com";

PacketMessage gated(const std::string& to, const std::string& text) {
  return netmail(kLink, kOwn, "UUCP Gate", to, "Internet mail", 0, text);
}

// Two accepted mails in a row, a wrong sender, mail for somebody else, and
// an accepted one in capitals with 8-bit text.
Packet gated_mails() {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  packet.messages = {
      gated(kRecipient,
            "FROM: John Doe <john.doe@example.com>\rREPLY-TO: John <john@example.com>\r\r"
            "Hello John,\rthis is the first mail.\r"),
      gated(kRecipient,
            "FROM: john@example.com\r\rSecond mail, right after the first.\r\r"
            "With an empty line inside.\r"),
      gated(kRecipient, "FROM: Spammer <spam@bad.example>\r\rBuy now!\r"),
      gated("Other Person", "FROM: john@example.com\r\rNot for the gateway.\r"),
      gated("GATEWAY", "REPLY-TO: (john@example.com)\r\r8-bit body \xE4\xF6\xFC\r"),
  };
  return packet;
}

const char* const kAcceptedFiles[] = {
    "\r\nHello John,\r\nthis is the first mail.\r\n",
    "\r\nSecond mail, right after the first.\r\n\r\nWith an empty line inside.\r\n",
    "\r\n8-bit body \xE4\xF6\xFC\r\n",
};

std::string morvalen_program() {
  const char* bin = std::getenv("MORVALEN_BIN_DIR");
  return std::filesystem::absolute(std::string(bin != nullptr ? bin : "build/bin") + "/morvalen")
      .string();
}

// The messages that are still there: JAM keeps a deleted message's slot.
std::vector<StoredMessage> live_messages(const std::string& area_id) {
  std::vector<StoredMessage> live;
  for (StoredMessage& message : read_area(area_id)) {
    if (!message.deleted) live.push_back(std::move(message));
  }
  return live;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

class NotifierPeerTest : public PeerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string area_id(const CrashmailTree& tree) const {
    return std::string(GetParam() == std::string("JAM") ? "J" : "F") + tree.netmail_path();
  }

  // Runs morvalen in its own working directory; its exit code.
  int run_notifier(const CrashmailTree& tree) {
    return run_program({morvalen_program()}, tree.path("notifier"), tree.path("morvalen.out"),
                       60000);
  }
};

TEST_P(NotifierPeerTest, ExtractsTossedMailAndLeavesTheAreaFitForThePeer) {
  CrashmailTree tree(GetParam(), GetParam());
  std::filesystem::create_directories(tree.path("notifier/") + kRecipientDirectory);
  write_text(tree.path("notifier/Morvalen.CFG"), "; interop\r\nMSGAREAID " +
                                                      config_area_id(area_id(tree), tree.path("notifier")) +
                                                      "\r\nAREA " + kRecipient + " " +
                                                      kAcceptedSender + "\r\n");
  Packet packet = gated_mails();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  ASSERT_EQ(read_area(area_id(tree)).size(), packet.messages.size()) << tree.last_output();

  ASSERT_EQ(run_notifier(tree), 0) << read_text(tree.path("morvalen.out"));
  std::string out_dir = tree.path("notifier/") + kRecipientDirectory + "/";
  for (int i = 0; i < 3; ++i) {
    std::string name = "000" + std::to_string(i + 1);
    EXPECT_EQ(read_text(out_dir + name), kAcceptedFiles[i]) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(out_dir + "0004"));
  std::string log = read_text(tree.path("notifier/MORVALEN.LOG"));
  EXPECT_EQ(count_of(log, "Message from wrong sender (spam@bad.example). Probably SPAM!\r\n"), 1u)
      << log;

  // What the notifier kept: the junk, untouched, and the mail for another.
  std::vector<StoredMessage> kept = live_messages(area_id(tree));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(text_lines(kept[0].lines), kept_text(packet.messages[2]));
  EXPECT_EQ(text_lines(kept[1].lines), kept_text(packet.messages[3]));
  for (const StoredMessage& message : kept) EXPECT_EQ(message.attribute, kMarkedByToss);

  // The peer goes on with the area: a scan passes over it (crashmail logs
  // "Failed to read message" for the emptied JAM slots, and for any header
  // at an offset it misreads, see peer_mail.h), and a second toss goes in
  // after what is there.
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  Packet second;
  second.orig = kLink;
  second.dest = kOwn;
  second.messages = {gated(kRecipient, "FROM: <john@example.com>\r\rA later mail.\r")};
  tree.put_inbound(second);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  std::vector<StoredMessage> after = live_messages(area_id(tree));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(text_lines(after[0].lines), text_lines(kept[0].lines));
  EXPECT_EQ(text_lines(after[1].lines), text_lines(kept[1].lines));
  EXPECT_EQ(text_lines(after[2].lines), kept_text(second.messages[0]));
  EXPECT_GT(after[2].number, after[1].number);

  ASSERT_EQ(run_notifier(tree), 0) << read_text(tree.path("morvalen.out"));
  EXPECT_EQ(read_text(out_dir + "0004"), "\r\nA later mail.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, NotifierPeerTest, ::testing::Values("JAM", "MSG"));

}  // namespace
}  // namespace morvalen::testing
