// SPDX-License-Identifier: MIT
// The notifier on mail tossed by crashmail: gated Internet mails land in a
// JAM or *.MSG netmail area through the peer, morvalen extracts the accepted
// ones byte for byte and rejects the wrong sender, and the area stays fit
// for the peer afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// mbtool post, with `text` on its standard input; its exit code.
int mbtool_post(const std::string& area_id, const std::string& subject, const std::string& text) {
  const char* bin = std::getenv("MORVALEN_BIN_DIR");
  std::string tool = std::filesystem::absolute(std::string(bin != nullptr ? bin : "build/bin") + "/mbtool").string();
  std::string command = "'" + tool + "' post '" + area_id + "' --from 'UUCP Gate' --to " + kRecipient +
                        " --subject '" + subject + "' --orig 2:250/2 --dest 2:250/1 >/dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return -1;
  std::fwrite(text.data(), 1, text.size(), pipe);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the notifier again and again in `work_dir` until `stop_fd` reads
// end of file, then once more; exits with the first exit code that is not
// 0, or 0.
[[noreturn]] void notify_in_a_loop(const std::string& program, const std::string& work_dir,
                                   const std::string& output, int stop_fd) {
  while (true) {
    char ignored;
    bool stopping = read(stop_fd, &ignored, 1) == 0;  // non-blocking: EOF once closed
    int code = run_program({program}, work_dir, output, 60000);
    if (code != 0) _exit(code == -1 ? 120 : code);
    if (stopping) _exit(0);
  }
}

TEST_P(NotifierPeerTest, TossingPostingAndTheNotifierAtOnce) {
  CrashmailTree tree(GetParam(), GetParam());
  const std::string work_dir = tree.path("notifier");
  std::filesystem::create_directories(work_dir + "/" + kRecipientDirectory);
  write_text(work_dir + "/Morvalen.CFG",
             "MSGAREAID " + config_area_id(area_id(tree), work_dir) + "\r\nAREA " + kRecipient + " " + kAcceptedSender + "\r\n");
  // The area exists before the notifier first looks at it.
  Packet first;
  first.orig = kLink;
  first.dest = kOwn;
  first.messages = {gated(kRecipient, "FROM: john@example.com\r\rgood first\r")};
  tree.put_inbound(first);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  int stop[2];
  ASSERT_EQ(pipe2(stop, O_NONBLOCK), 0);
  const std::string program = morvalen_program();
  const std::string output = tree.path("morvalen.out");
  pid_t notifier = fork();
  ASSERT_GE(notifier, 0);
  if (notifier == 0) {
    close(stop[1]);
    notify_in_a_loop(program, work_dir, output, stop[0]);
  }
  close(stop[0]);

  // 40 packets tossed one after the other, each with two gated mails (one
  // of them junk in every fourth packet), and a mail posted by mbtool after
  // every third toss, all while the notifier runs.
  std::vector<std::string> good = {"good first"};
  std::vector<std::string> junk;
  constexpr int kPackets = 40;
  for (int p = 0; p < kPackets; ++p) {
    Packet packet;
    packet.orig = kLink;
    packet.dest = kOwn;
    std::string a = "good " + std::to_string(p) + " a";
    packet.messages.push_back(gated(kRecipient, "FROM: John <john@example.com>\r\r" + a + "\r"));
    good.push_back(a);
    if (p % 4 == 0) {
      std::string spam = "junk " + std::to_string(p);
      packet.messages.push_back(gated(kRecipient, "FROM: spam@bad.example\r\r" + spam + "\r"));
      junk.push_back(spam);
    } else {
      std::string b = "good " + std::to_string(p) + " b";
      packet.messages.push_back(gated(kRecipient, "REPLY-TO: <john@example.com>\r\r" + b + "\r"));
      good.push_back(b);
    }
    tree.put_inbound(packet);
    ASSERT_EQ(tree.toss(), 0) << tree.last_output();
    if (p % 3 == 2) {
      std::string posted = "posted " + std::to_string(p);
      ASSERT_EQ(mbtool_post(area_id(tree), "Internet mail", "FROM: john@example.com\n\n" + posted + "\n"), 0);
      good.push_back(posted);
    }
  }
  close(stop[1]);
  int status = 0;
  waitpid(notifier, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(output);

  // Every good mail in exactly one file, whole.
  std::map<std::string, int> extracted;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir + "/" + kRecipientDirectory)) {
    std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "work file left behind: " << name;
    ++extracted[read_text(entry.path().string())];
  }
  for (const std::string& mail : good) {
    EXPECT_EQ(extracted["\r\n" + mail + "\r\n"], 1) << mail;
  }
  EXPECT_EQ(extracted.size(), good.size());
  // The junk, and only the junk, still in the area.
  std::vector<StoredMessage> kept = live_messages(area_id(tree));
  std::vector<std::string> kept_junk;
  for (const StoredMessage& message : kept) {
    std::vector<std::string> lines = text_lines(message.lines);
    for (const std::string& spam : junk) {
      if (contains(lines, spam)) kept_junk.push_back(spam);
    }
  }
  std::sort(kept_junk.begin(), kept_junk.end());
  std::sort(junk.begin(), junk.end());
  EXPECT_EQ(kept_junk, junk);
  EXPECT_EQ(kept.size(), junk.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, NotifierPeerTest, ::testing::Values("JAM", "MSG"));

}  // namespace
}  // namespace morvalen::testing
