// SPDX-License-Identifier: MIT
// Test support: the mail the peer tests send through crashmail in either
// direction, and the checks shared by the JAM and *.MSG tests.
//
// Peer behaviour these checks allow for (crashmail 1.7, Debian):
//  * every message it imports is marked sent, so that its own SCAN never
//    exports it again;
//  * it drops AREA:, SEEN-BY (unless told to import them) and INTL lines on
//    import, and adds a PATH of its own to echomail;
//  * in transit it drops the local bit, and it adds a Via control line;
//  * its JAM code (64-bit Debian build) reads every 16- and 32-bit field
//    with sign-extended bytes: a field in which any byte below the top one
//    is 0x80 or above comes out wrong (a hdr_offset of 0x4B7 reads as
//    0x3B7, a subfield_len of 128 as negative: "Failed to read message"),
//    and what it writes back after such a read (the SENT bit of an
//    exported message) carries the damage: 0xFFFFFFFF becomes 0xFEFEFEFF.
#ifndef MORVALEN_TESTS_INTEROP_PEER_MAIL_H_
#define MORVALEN_TESTS_INTEROP_PEER_MAIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interop/base_reading.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/interop/fido_packet.h"

namespace morvalen::testing {

inline const NetAddress kOwn{2, 250, 1, 0};
inline const NetAddress kOwnPoint{2, 250, 1, 4};
inline const NetAddress kLink{2, 250, 2, 0};
inline const NetAddress kLinkPoint{2, 250, 2, 3};

// What crashmail adds to every message it imports.
inline constexpr uint16_t kMarkedByToss = kFtsSent;

// Skips the calling test when the peer is not installed.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_program("crashmail").empty()) GTEST_SKIP() << kCrashmailMissing;
  }
};

// A packed netmail with INTL (and FMPT, TOPT for points) before `body`.
PacketMessage netmail(const NetAddress& orig, const NetAddress& dest, const std::string& from,
                      const std::string& to, const std::string& subject, uint16_t attribute,
                      const std::string& body);

// From the link: three netmails to three recipients (8-bit names and text,
// control lines, points, attributes, a text over 64 KB) and one echomail.
Packet mixed_packet();
inline constexpr size_t kMixedNetmails = 3;
inline constexpr size_t kMixedEcho = 3;  // index of the echomail
inline constexpr size_t kMixedLongText = 2;

// The lines of a packed message's text that the tosser keeps as text.
std::vector<std::string> kept_text(const PacketMessage& message);

// The header of a tossed netmail against the packed message; `dropped` are
// the attribute bits the peer does not store in that format.
void expect_tossed_header(const StoredMessage& stored, const PacketMessage& sent,
                          const NetAddress& orig, const NetAddress& dest, uint16_t dropped = 0);

bool contains(const std::vector<std::string>& lines, const std::string& wanted);

// Local netmail the library stores for crashmail SCAN to export.
struct LocalMail {
  NetAddress dest;
  std::string from, to, subject;
  bool crash;
  std::string msgid;
  std::vector<std::string> lines;
};
std::vector<LocalMail> local_mails();
// Creates the base and stores the mails in it.
void store_local_mails(const std::string& area_id, const std::vector<LocalMail>& mails);
// The packets crashmail left hold the mails.
void expect_exported(const std::vector<Packet>& packets, const std::vector<LocalMail>& mails);
// The mails in the base, now marked sent by crashmail.
void expect_marked_sent(const std::string& area_id, const std::vector<LocalMail>& mails);

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_INTEROP_PEER_MAIL_H_
