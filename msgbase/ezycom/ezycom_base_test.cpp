// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_base.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/core/base_survey.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::HeaderFields;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

// Header fields for tests that care only about the addressee and the attribute byte; bit 0x01 of
// that byte marks a deleted message.
HeaderFields to(const std::string& name, uint8_t msg_attr = 0) {
  HeaderFields f;
  f.to = name;
  f.msg_attr = msg_attr;
  return f;
}

// An opened base on area `area` of the fixture.
struct OpenedArea {
  // The base path is the area identifier without its leading letter. A failed open is kept in
  // status instead of stopping here, because several tests expect one. Declare an OpenedArea after
  // its fixture: locals are destroyed in reverse order, so the base is then closed while the
  // fixture still exists.
  OpenedArea(const AreaFixture& fixture, int area) {
    base.set_base_path(fixture.area_id(area).substr(1));
    status = base.open_base();
  }
  ~OpenedArea() { base.close_base(); }
  EzycomBase base;
  uint16_t status = 0;
};

TEST(EzycomPaths, AreaNumberAndDirectoriesFromTheBasePath) {
  EzycomBase base;
  // The first four characters are the area number and the rest is the directory. This one already
  // ends in a separator, so nothing is appended to it.
  base.set_base_path("0007C:\\EZY\\");
  EXPECT_EQ(base.area_number(), 7);
  EXPECT_EQ(base.get_sub_area(), 7);
  EXPECT_EQ(base.base_dir(), "C:\\EZY\\");
  EXPECT_EQ(base.area_dir(), "C:\\EZY\\AREA1\\");

  // A short number is filled up to four characters with a space. The directory has no separator at
  // its end and gets a "\", even though its other separators are "/".
  base.set_base_path("150 /var/ezy");
  EXPECT_EQ(base.area_number(), 150);
  EXPECT_EQ(base.base_dir(), "/var/ezy\\");
  EXPECT_EQ(base.area_dir(), "/var/ezy\\AREA2\\");
}

TEST(EzycomPaths, ALongBaseDirectoryIsKeptWhole) {
  // With the four digits in front the whole path is 128 characters long, and none of them may be
  // cut off.
  const std::string dir = "/" + std::string(122, 'd') + "/";  // 124 characters after the number
  EzycomBase base;
  base.set_base_path("0001" + dir);
  EXPECT_EQ(base.base_dir(), dir);
  EXPECT_EQ(base.area_dir(), dir + "AREA1\\");
}

TEST(EzycomOpen, AMissingAreaIsCreatedWithTheSummaryFiles) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EXPECT_EQ(area.base.count_messages(), 0);
  EXPECT_EQ(area.base.get_highest_number(), 0);
  // Created in lower case.
  EXPECT_TRUE(read_bytes(fixture.area_file("msgh007.bbs")).empty());
  EXPECT_TRUE(std::filesystem::exists(fixture.area_file("msgh007.bbs")));
  EXPECT_TRUE(std::filesystem::exists(fixture.area_file("msgt007.bbs")));
  EXPECT_TRUE(std::filesystem::exists(fixture.base_file("msgfast.bbs")));
  EXPECT_TRUE(read_bytes(fixture.base_file("msgfast.bbs")).empty());
  // A new summary file has its full size from the start, filled with zeros. In msgcount.bbs that
  // is two bytes for each of 1024 areas, 2048 in all, with the count of area 7 at byte 12.
  EXPECT_EQ(read_bytes(fixture.base_file("msgexprt.bbs")), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(read_bytes(fixture.base_file("msgcount.bbs")), std::vector<uint8_t>(2048, 0));
}

TEST(EzycomOpen, ExistingSummaryFilesInAnyCaseAreLeftAlone) {
  AreaFixture fixture;
  // The stubs are far shorter than newly created summary files, so equal bytes afterwards show
  // that they were neither replaced nor extended. The lower-case check at the end catches a second
  // file created beside the mixed-case one.
  write_bytes(fixture.base_file("MsgCount.Bbs"), {5, 0});
  write_bytes(fixture.base_file("MSGEXPRT.BBS"), {1});
  write_bytes(fixture.base_file("Msgfast.Bbs"), {9});
  OpenedArea area(fixture, 3);
  ASSERT_EQ(area.status, 0);
  EXPECT_EQ(read_bytes(fixture.base_file("MsgCount.Bbs")), (std::vector<uint8_t>{5, 0}));
  EXPECT_EQ(read_bytes(fixture.base_file("MSGEXPRT.BBS")), (std::vector<uint8_t>{1}));
  EXPECT_EQ(read_bytes(fixture.base_file("Msgfast.Bbs")), (std::vector<uint8_t>{9}));
  EXPECT_FALSE(std::filesystem::exists(fixture.base_file("msgcount.bbs")));
}

// Without its header file the area is not created anew over its texts:
// the texts stay, and the open fails.
TEST(EzycomOpen, AMissingHeaderFileDoesNotCostTheTexts) {
  // Only the text file exists here, under a mixed-case name. An open that took the area for
  // missing and created it would empty these 5000 bytes.
  AreaFixture fixture;
  const std::vector<uint8_t> texts(5000, 'T');
  write_bytes(fixture.area_file("MsgT004.BBS"), texts);
  OpenedArea area(fixture, 4);
  EXPECT_NE(area.status, 0);
  EXPECT_EQ(read_bytes(fixture.area_file("MsgT004.BBS")), texts);
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh004.bbs")));
}

TEST(EzycomOpen, AMissingGroupDirectoryIsNotCreated) {
  AreaFixture fixture;  // holds AREA1 only
  // Area 101 lies in the second group directory, as area 150 does in the path test above.
  OpenedArea area(fixture, 101);
  EXPECT_TRUE(area.status == 2 || area.status == 3) << area.status;
  EXPECT_FALSE(std::filesystem::exists(fixture.base_file("AREA2")));
}

TEST(EzycomOpen, AreasOutsideOneTo1024CannotBeOpened) {
  // 0 and 1025 are the nearest values outside the range. Every entry is exactly four characters
  // wide, so the directory after it is still split off correctly and the number alone causes the
  // refusal.
  for (const char* number : {"0000", "1025", "9999", "-001", "abcd", "    "}) {
    AreaFixture fixture;
    EzycomBase base;
    base.set_base_path(number + fixture.base());
    EXPECT_EQ(base.open_base(), ezycom::kErrorBadArea) << number;
    EXPECT_EQ(base.create_base(0, 0), ezycom::kErrorBadArea) << number;
    // The object stays usable after the failed open, so storing a message and setting a last-read
    // mark must be refused as well. The directory count below stays at 1, the group directory the
    // fixture made.
    base.start_new_message();
    base.put_line("nothing");
    EXPECT_EQ(base.write_message(), ezycom::kErrorBadArea) << number;
    base.set_last_read(0, 1);
    EXPECT_EQ(base.get_highest_number(), 0);
    // Nothing was written anywhere in the base directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fixture.base()),
                            std::filesystem::directory_iterator()), 1)
        << number;
  }
}

// An identifier whose area number was left out or written short: its
// first four characters are no area, and the rest is not the directory
// meant ("7/tm" leaves "p/morvalen-..." relative to the current directory).
// Nothing is created, opened or checked anywhere, and the rule says why.
TEST(EzycomOpen, AnIdentifierWithoutItsAreaNumberIsRefused) {
  AreaFixture fixture;
  // The misread remainder would be a relative path, so the test runs inside an empty directory of
  // its own, where anything created by mistake shows up in the is_empty check.
  morvalen::testing::TempDir cwd;
  morvalen::testing::ScopedChdir in(cwd.path());
  // With no digits, one or two in front, the first four characters always take in part of the
  // directory and so never form a number.
  for (const std::string& path : {fixture.base(), "7" + fixture.base(), "12" + fixture.base()}) {
    EXPECT_TRUE(ezycom::base_directories(path).empty()) << path;
    EXPECT_TRUE(ezycom::base_file_names(path).empty()) << path;
    EXPECT_NE(ezycom::area_number_problem(path).find("is not an area number"), std::string::npos)
        << path;
    EzycomBase base;
    base.set_base_path(path);
    EXPECT_EQ(base.create_base(0, 0), ezycom::kErrorBadArea) << path;
    EXPECT_EQ(base.open_base(), ezycom::kErrorBadArea) << path;
    Findings findings;
    // The survey needs no area to open: it has to report the bad identifier itself, as exactly one
    // problem and with the same wording as area_number_problem.
    ezycom::survey_base(path)->check(findings);
    ASSERT_EQ(findings.problems().size(), 1u) << path;
    EXPECT_NE(findings.problems()[0].find("is not an area number"), std::string::npos);
  }
  // The counterpart: the same directory behind a complete number raises no problem, so the
  // refusals above come from the number alone.
  EXPECT_TRUE(ezycom::area_number_problem("0007" + fixture.base()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fixture.base()),
                          std::filesystem::directory_iterator()), 1);
}

TEST(EzycomOpen, GroupDirectoryAndFilesAreFoundInAnyLetterCase) {
  AreaFixture fixture("area1");
  // The length 4 takes in the literal's own terminator, so the stored text is "Hi", a CR and the
  // closing NUL. Other tests use the same counting.
  fixture.write_area(7, {to("Sysop")}, {std::string("Hi\r", 4)});
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EXPECT_EQ(area.base.count_messages(), 1);
  EXPECT_EQ(area.base.get_highest_number(), 1);
  // A lower-case header file here would mean that the open had created a second area beside the
  // existing one.
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh007.bbs")));
}

TEST(EzycomWalk, VisitsEveryRecordDeletedOnesIncluded) {
  AreaFixture fixture;
  fixture.write_area(7, {to("One"), to("Two", 0x01), to("Three")}, {"a", "b", "c"});
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EzycomBase& base = area.base;

  std::vector<std::string> seen;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    seen.push_back(std::to_string(base.get_stored_number()) + base.get_to() +
                   (base.is_deleted() ? "*" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1One", "2Two*", "3Three"}));
  // Running off the end does not disturb the header read last, so the stored number is still 3.
  EXPECT_EQ(base.get_stored_number(), 3);

  base.seek_first(5);
  EXPECT_FALSE(base.seek_found());
  for (int start : {0, -3, INT32_MIN}) {  // no message 0: the walk starts at 1
    base.seek_first(start);
    ASSERT_TRUE(base.seek_found()) << start;
    base.read_header();
    EXPECT_EQ(base.get_stored_number(), 1) << start;
  }
  // From 3 the first step back reaches 2, the next reaches 1, and the third leaves the area, after
  // which seek_found is false.
  base.seek_first(3);
  base.seek_prior();
  EXPECT_TRUE(base.seek_found());
  base.read_header();
  EXPECT_EQ(base.get_stored_number(), 2);
  base.seek_prior();
  base.seek_prior();
  EXPECT_FALSE(base.seek_found());
}

TEST(EzycomWalk, AStrayPartialRecordIsNotAMessage) {
  AreaFixture fixture;
  std::vector<uint8_t> headers;
  for (int i = 0; i < 10; ++i) {
    auto rec = ezycom::testing::header_bytes(to("X"));
    headers.insert(headers.end(), rec.begin(), rec.end());
  }
  // Ten records of 186 bytes make 1860; the 50 extra bytes bring the file to 1910, which still
  // holds only ten whole records. Rounding up would show an eleventh message made of filler.
  headers.resize(headers.size() + 50, 0xEE);
  write_bytes(fixture.area_file("MsgH007.BBS"), headers);
  write_bytes(fixture.area_file("MsgT007.BBS"), {});
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EXPECT_EQ(area.base.count_messages(), 10);
  EXPECT_EQ(area.base.get_highest_number(), 10);
  area.base.seek_first(10);
  area.base.seek_next();
  EXPECT_FALSE(area.base.seek_found());
}

TEST(EzycomHeader, GettersAnswerFromTheRecord) {
  AreaFixture fixture;
  HeaderFields f;
  // The largest 16-bit value: the getter must return 65535, not a sign-extended -1.
  f.prev_reply = 65535;
  f.next_reply = 12;
  f.dest[0] = 2; f.dest[1] = 280; f.dest[2] = 5555; f.dest[3] = 7;
  f.orig[0] = 1; f.orig[1] = 2; f.orig[2] = 3;
  f.cost = 42;
  // The upper half 0x2025 is 16 << 9 \| 1 << 5 \| 5, year 1980 + 16, month 1, day 5. The lower
  // half 0x48E0 is 9 << 11 \| 7 << 5, hour 9, minute 7.
  f.post = 0x202548E0;  // 5 January 1996, 9:07
  f.to = "Sysop";
  f.from = "Joe User";
  f.subject = "Hello there";
  fixture.write_area(7, {f}, {std::string("x\r", 3)});
  OpenedArea area(fixture, 7);
  EzycomBase& base = area.base;
  base.seek_first(1);
  base.read_header();
  EXPECT_EQ(base.get_to(), "Sysop");
  EXPECT_EQ(base.get_from(), "Joe User");
  EXPECT_EQ(base.get_subject(), "Hello there");
  EXPECT_EQ(base.get_date(), "01-05-96");
  EXPECT_EQ(base.get_time(), "09:07");
  EXPECT_EQ(base.get_reply_to(), 65535);
  EXPECT_EQ(base.get_next_reply(), 12);
  EXPECT_EQ(base.get_cost(), 42);
  EXPECT_EQ(base.get_message_number(), 1);
  NetAddress dest, orig;
  base.get_dest_address(dest);
  base.get_orig_address(orig);
  EXPECT_EQ(dest, (NetAddress{2, 280, 5555, 7}));
  EXPECT_EQ(orig, (NetAddress{1, 2, 3, 0}));
}

TEST(EzycomHeader, EachAttributeReadsItsOwnBit) {
  // Each row names one bit, in either the message or the net attribute byte, with the getter and
  // setter that must touch that bit alone. The deleted bit has no setter in the table, so its row
  // stops after the getter checks.
  const struct {
    uint8_t msg_attr, net_attr;
    bool (EzycomBase::*getter)();
    void (EzycomBase::*setter)(bool);
  } cases[] = {
      {0x01, 0, &EzycomBase::is_deleted, nullptr},
      {0x08, 0, &EzycomBase::is_private, &EzycomBase::set_private},
      {0x10, 0, &EzycomBase::is_received, &EzycomBase::set_received},
      {0x40, 0, &EzycomBase::is_local, &EzycomBase::set_local},
      {0, 0x01, &EzycomBase::is_kill_sent, &EzycomBase::set_kill_sent},
      {0, 0x02, &EzycomBase::is_sent, &EzycomBase::set_sent},
      {0, 0x04, &EzycomBase::is_file_attach, &EzycomBase::set_file_attach},
      {0, 0x08, &EzycomBase::is_crash, &EzycomBase::set_crash},
      {0, 0x10, &EzycomBase::is_file_request, &EzycomBase::set_file_request},
      {0, 0x20, &EzycomBase::is_receipt_request, &EzycomBase::set_receipt_request},
      {0, 0x40, &EzycomBase::is_audit_request, &EzycomBase::set_audit_request},
      {0, 0x80, &EzycomBase::is_receipt, &EzycomBase::set_is_receipt},
  };
  for (const auto& c : cases) {
    AreaFixture fixture;
    HeaderFields only;
    only.msg_attr = c.msg_attr;
    only.net_attr = c.net_attr;
    HeaderFields others;  // every bit but this one, the ones not interpreted included
    // The complement is computed as an int, so the cast brings it back to one byte: 0x08 becomes
    // 0xF7. A getter that looks at any bit besides its own answers true for this record and fails.
    others.msg_attr = static_cast<uint8_t>(~c.msg_attr);
    others.net_attr = static_cast<uint8_t>(~c.net_attr);
    // The third record starts with both attribute bytes zero, so after the setter the file must
    // hold exactly the row's two values.
    fixture.write_area(7, {only, others, HeaderFields{}}, {"", "", ""});
    OpenedArea area(fixture, 7);
    EzycomBase& base = area.base;
    base.seek_first(1);
    base.read_header();
    EXPECT_TRUE((base.*c.getter)()) << int(c.msg_attr) << "/" << int(c.net_attr);
    base.seek_next();
    base.read_header();
    EXPECT_FALSE((base.*c.getter)()) << int(c.msg_attr) << "/" << int(c.net_attr);
    if (c.setter == nullptr) continue;
    base.seek_next();
    base.read_header();
    (base.*c.setter)(true);
    base.rewrite_header();
    auto bytes = read_bytes(fixture.area_file("MsgH007.BBS"));
    // Record 3 starts at 2 * 186, and its attribute bytes are at offsets 30 and 31. Checking both
    // shows that a setter for one byte leaves the other at zero.
    EXPECT_EQ(bytes[2 * 186 + 30], c.msg_attr);
    EXPECT_EQ(bytes[2 * 186 + 31], c.net_attr);
  }
}

TEST(EzycomHeader, TheExportBitFollowsTheMailType) {
  const struct {
    uint8_t mail_type, attr;
    // Mail type 1 uses bit 0x20 and type 2 uses 0x02. The rows for types 0 and 3 set both bits and
    // still expect false, as neither type has an export bit.
    bool echoed;
  } cases[] = {{1, 0x20, true}, {1, 0x02, false}, {2, 0x02, true}, {2, 0x20, false},
               {0, 0x22, false}, {3, 0x22, false}};
  for (const auto& c : cases) {
    AreaFixture fixture;
    HeaderFields f;
    f.msg_attr = c.attr;
    fixture.write_area(7, {f}, {""});
    OpenedArea area(fixture, 7);
    // The same attribute byte means different things under different mail types, so the type is
    // set before the header is read and questioned.
    area.base.set_mail_type(c.mail_type);
    area.base.seek_first(1);
    area.base.read_header();
    EXPECT_EQ(area.base.is_echoed(), c.echoed) << int(c.mail_type) << " " << int(c.attr);
    area.base.set_echoed(false);
    area.base.rewrite_header();
    // Only the bit belonging to the mail type may be cleared. With type 1 and attribute 0x02 that
    // bit is already clear, so 0x02 stays; with type 1 and 0x20 the byte becomes 0.
    uint8_t expected = c.echoed ? static_cast<uint8_t>(c.attr & ~(c.mail_type == 1 ? 0x20 : 0x02))
                                : c.attr;
    EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS"))[30], expected);
  }
}

TEST(EzycomUpdate, DeleteSetsOnlyTheDeletedBitOfItsRecord) {
  AreaFixture fixture;
  HeaderFields f = to("Two", 0x84);
  f.spare = 0x77;
  fixture.write_area(7, {to("One"), f, to("Three")}, {"a", "b", "c"});
  // Bytes after the names are not significant, but they are someone's: keep them.
  auto before = read_bytes(fixture.area_file("MsgH007.BBS"));
  // The name field starts at offset 41 with a length byte, so "Two" ends at 44 and offset 51 is
  // unused space inside the field. Offset 185 is the last byte of the record. An update that
  // rebuilt the record from its decoded fields would lose both.
  before[186 + 41 + 10] = 0xCC;
  before[186 + 185] = 0xDD;
  write_bytes(fixture.area_file("MsgH007.BBS"), before);
  auto texts_before = read_bytes(fixture.area_file("MsgT007.BBS"));

  OpenedArea area(fixture, 7);
  area.base.seek_first(2);
  area.base.read_header();
  area.base.delete_message();

  auto after = read_bytes(fixture.area_file("MsgH007.BBS"));
  auto expected = before;
  // 0x84 with the deleted bit 0x01 added is 0x85; no other byte of the file may differ.
  expected[186 + 30] = 0x85;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(read_bytes(fixture.area_file("MsgT007.BBS")), texts_before);
  // Deleting only marks the record, so it still counts.
  EXPECT_EQ(area.base.count_messages(), 3);
}

TEST(EzycomUpdate, RewriteOutsideTheAreaDoesNothing) {
  AreaFixture fixture;
  fixture.write_area(7, {to("One")}, {"a"});
  auto before = read_bytes(fixture.area_file("MsgH007.BBS"));
  OpenedArea area(fixture, 7);
  // The area holds message 1 only. set_location accepts a number without looking for its record,
  // so the update calls themselves have to notice that there is nothing to write to.
  for (int number : {0, 2, -1}) {
    area.base.set_location(number);
    area.base.read_header();
    area.base.set_received(true);
    area.base.rewrite_header();
    area.base.delete_message();
  }
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")), before);
}

// Two writers holding the same record, as two notifiers or an editor and
// the notifier do: each rewrite stores what its writer changed over what
// the file holds by then, so neither undoes the other's change.
TEST(EzycomUpdate, TwoWritersOfOneRecordKeepBothChanges) {
  AreaFixture fixture;
  fixture.write_area(7, {to("One"), to("Two", 0x84), to("Three")}, {"a", "b", "c"});
  OpenedArea first(fixture, 7), second(fixture, 7);
  first.base.seek_first(2);
  // Both bases read record 2 before either writes, so from here on the first holds a copy that the
  // second's rewrite makes out of date.
  first.base.read_header();
  second.base.seek_first(2);
  second.base.read_header();
  second.base.set_private(true);
  second.base.set_subject("edited");
  second.base.rewrite_header();
  ASSERT_EQ(second.base.status(), 0);
  first.base.set_received(true);
  // Private was already false when this base read the record, so the call leaves no change to
  // store. Writing the flag anyway would clear the bit the second base has just set.
  first.base.set_private(false);  // as it was read: not a change
  first.base.rewrite_header();
  ASSERT_EQ(first.base.status(), 0);
  first.base.seek_first(2);
  first.base.read_header();
  EXPECT_EQ(first.base.get_subject(), "edited");  // what the file holds now
  EXPECT_TRUE(first.base.is_private());

  auto headers = read_bytes(fixture.area_file("MsgH007.BBS"));
  // The original 0x84, private (0x08) from the second base and received (0x10) from the first add
  // up to 0x9C.
  EXPECT_EQ(headers[186 + 30], 0x84 | 0x08 | 0x10);
  EXPECT_EQ(ezycom::testing::get_prefixed(headers, 186 + 113), "edited");
  EXPECT_EQ(headers[30], 0);
  EXPECT_EQ(headers[2 * 186 + 30], 0);

  // Deleted by one writer, the message is gone for the other's update,
  // which writes nothing.
  second.base.delete_message();
  ASSERT_EQ(second.base.status(), 0);
  headers = read_bytes(fixture.area_file("MsgH007.BBS"));
  first.base.set_sent(true);
  // The first base still stands on record 2 and has not seen the deletion. The rewrite finds it in
  // the file, reports an error and also drops the pending sent flag, so the getter answers false
  // afterwards.
  first.base.rewrite_header();
  EXPECT_EQ(first.base.status(), platform::kFileNotFound);
  EXPECT_FALSE(first.base.is_sent());
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")), headers);
}

// Updates take the writers' lock (the text file held deny-write), as
// appends and packs do: while another holds it, an update waits, and one
// that cannot have it changes nothing and says so. lock_base nests.
TEST(EzycomUpdate, UpdatesWaitForTheWritersLock) {
  AreaFixture fixture;
  fixture.write_area(7, {to("One"), to("Two")}, {"a", "b"});
  const auto before = read_bytes(fixture.area_file("MsgH007.BBS"));
  OpenedArea holder(fixture, 7), other(fixture, 7);
  ASSERT_TRUE(holder.base.lock_base());
  // The second call succeeds because the holder already has the lock, and it only deepens the
  // nesting: two unlocks are needed to free it, and a third returns false.
  ASSERT_TRUE(holder.base.lock_base());
  other.base.seek_first(1);
  other.base.read_header();
  other.base.set_received(true);
  other.base.rewrite_header();
  EXPECT_EQ(other.base.status(), platform::kAccessDenied);
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")), before);
  holder.base.seek_first(2);
  holder.base.read_header();
  // The holder's own update works under the lock it already has; it would fail like the other's if
  // it had to win the lock afresh.
  holder.base.delete_message();
  EXPECT_EQ(holder.base.status(), 0);
  EXPECT_TRUE(holder.base.unlock_base());
  EXPECT_TRUE(holder.base.unlock_base());
  EXPECT_FALSE(holder.base.unlock_base());
  // The refused update kept its pending change, so repeating the rewrite is enough once the lock
  // is free; set_received is not called again.
  other.base.rewrite_header();
  EXPECT_EQ(other.base.status(), 0);
  auto after = read_bytes(fixture.area_file("MsgH007.BBS"));
  EXPECT_EQ(after[30], 0x10);
  EXPECT_EQ(after[186 + 30], 0x01);
}

// Reads the whole text of message `number` with get_line (78).
std::vector<std::string> lines_of(EzycomBase& base, int32_t number) {
  // The order matters: the seek picks the record, read_header loads where its text lies, and
  // start_text loads the text itself. A text whose last CR is followed by the closing NUL yields
  // one more, empty line, because after that CR the end is not reached yet.
  base.seek_first(number);
  base.read_header();
  base.start_text();
  std::vector<std::string> lines;
  while (!base.end_of_text()) lines.push_back(base.get_line(78));
  return lines;
}

TEST(EzycomText, LinesOfStoredTexts) {
  AreaFixture fixture;
  std::string hello("Hello\rWorld\r", 13);  // 13 bytes with the closing NUL
  // The length 15 covers everything, "After" included, but reading stops at the first NUL, so only
  // "Before" and the empty last line come out.
  std::string middle_nul("Before\r\0After\r", 15);
  std::string no_last_cr("First\rLast", 11);
  // Ten bytes without a closing NUL, so the stored length alone ends this text. The line feed and
  // the 0x8D byte are left out of the lines.
  std::string crlf("One\r\nTwo\x8d\r", 10);
  fixture.write_area(7, {{}, {}, {}, {}}, {hello, middle_nul, no_last_cr, crlf});
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EXPECT_EQ(lines_of(area.base, 1), (std::vector<std::string>{"Hello", "World", ""}));
  EXPECT_EQ(lines_of(area.base, 2), (std::vector<std::string>{"Before", ""}));
  EXPECT_EQ(lines_of(area.base, 3), (std::vector<std::string>{"First", "Last"}));
  // "Last" ended at the end of the text and not at a CR, which get_line reports in the same way as
  // a wrapped line.
  EXPECT_TRUE(area.base.line_was_wrapped());
  EXPECT_EQ(lines_of(area.base, 4), (std::vector<std::string>{"One", "Two", ""}));
}

// text_length is 32-bit: a text of any length the file holds is read
// whole, past the buffer's first 16001 bytes.
TEST(EzycomText, ATextOfAnyLengthIsReadWhole) {
  AreaFixture fixture;
  std::string big;
  // The text passes 100000 bytes, so the 16001-byte buffer has to be refilled several times, and
  // the numbered lines would show a piece lost or repeated at a refill.
  for (int i = 0; big.size() < 100000; ++i) big += "Line " + std::to_string(i) + "\r";
  fixture.write_area(7, {{}, {}}, {big + '\0', std::string("Short\r", 7)});
  OpenedArea area(fixture, 7);
  EzycomBase& base = area.base;
  base.seek_first(1);
  base.read_header();
  base.start_text();
  std::string read;
  // get_char answers 0 at the closing NUL, which ends the loop; the position then equals the
  // number of characters before that NUL.
  for (uint8_t c = base.get_char(); c != 0; c = base.get_char()) read.push_back(static_cast<char>(c));
  EXPECT_TRUE(read == big) << read.size() << " of " << big.size();
  EXPECT_TRUE(base.end_of_text());
  EXPECT_FALSE(base.text_incomplete());
  EXPECT_EQ(base.get_text_position(), static_cast<int32_t>(big.size()));
  base.set_text_position(-5);  // a position no read gave stays inside the buffer
  EXPECT_EQ(base.get_char(), 0);
  std::string by_line;
  // Each line gets its CR back, and the empty line after the last CR adds one more, hence the
  // extra CR in the comparison.
  for (const std::string& line : lines_of(base, 1)) by_line += line + "\r";
  EXPECT_TRUE(by_line == big + "\r") << by_line.size();
  // The next, short text is its own bytes only.
  EXPECT_EQ(lines_of(base, 2), (std::vector<std::string>{"Short", ""}));
}

// A header whose text runs past the end of the text file: what is there is
// read, and the text says it is incomplete.
TEST(EzycomText, ATextCutByTheEndOfTheFileIsIncomplete) {
  AreaFixture fixture;
  HeaderFields cut;
  // The header promises 50000 bytes while the file holds only the nine of "Cut text" and its CR.
  cut.text_length = 50000;
  fixture.write_area(7, {{}, cut}, {std::string("Whole\r", 7), "Cut text\r"});
  OpenedArea area(fixture, 7);
  EzycomBase& base = area.base;
  EXPECT_EQ(lines_of(base, 1), (std::vector<std::string>{"Whole", ""}));
  EXPECT_FALSE(base.text_incomplete());
  EXPECT_EQ(lines_of(base, 2), (std::vector<std::string>{"Cut text", ""}));
  EXPECT_TRUE(base.text_incomplete());
  // start_text clears it for a text that is whole.
  EXPECT_EQ(lines_of(base, 1), (std::vector<std::string>{"Whole", ""}));
  EXPECT_FALSE(base.text_incomplete());
}

TEST(EzycomText, TextPositionsRestoreTheReadPosition) {
  AreaFixture fixture;
  fixture.write_area(7, {{}}, {std::string("abc\r", 5)});
  OpenedArea area(fixture, 7);
  EzycomBase& base = area.base;
  base.seek_first(1);
  base.read_header();
  base.start_text();
  base.get_char();
  // Saved after "a" has been read, so restoring it makes "b" the next character again.
  int32_t saved = base.get_text_position();
  EXPECT_EQ(base.get_char(), 'b');
  base.set_text_position(saved);
  EXPECT_EQ(base.get_char(), 'b');
}

TEST(EzycomText, ATextOutsideTheTextFileReadsAsEmpty) {
  AreaFixture fixture;
  HeaderFields bad;
  bad.text_length = 5;
  fixture.write_area(7, {{}, bad}, {std::string("Previous\r", 10), ""});
  auto headers = read_bytes(fixture.area_file("MsgH007.BBS"));
  // The text file is 10 bytes long: "Previous", a CR and a NUL. The starts tried are one before
  // the file, one past its end and one far beyond.
  for (int32_t start : {-1, 11, 1000000}) {
    // Overwrites the start offset, at byte 4 of the second record, before the area is opened for
    // this round.
    ezycom::testing::put32(headers, 186 + 4, static_cast<uint32_t>(start));
    write_bytes(fixture.area_file("MsgH007.BBS"), headers);
    OpenedArea area(fixture, 7);
    // Message 1 is read first on purpose, so that the buffer holds its text when the bad offset of
    // message 2 is met.
    EXPECT_EQ(lines_of(area.base, 1), (std::vector<std::string>{"Previous", ""}));
    // Message 2 must not show what message 1 left in the buffer.
    EXPECT_TRUE(lines_of(area.base, 2).empty()) << start;
    EXPECT_EQ(area.base.status(), ezycom::kErrorTextOffset) << start;
    EXPECT_TRUE(area.base.text_incomplete()) << start;
  }
}

}  // namespace
}  // namespace morvalen
