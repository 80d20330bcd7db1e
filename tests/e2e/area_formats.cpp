// SPDX-License-Identifier: MIT
#include "tests/e2e/area_formats.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "msgbase/areas/area.h"
#include "tests/support/temp_dir.h"

namespace morvalen::e2e {
namespace {

using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

// FTS-0001 *.MSG header: offsets of the fields the tests write and read.
constexpr size_t kMsgFromName = 0;      // 36 bytes
constexpr size_t kMsgToName = 36;       // 36 bytes
constexpr size_t kMsgSubject = 72;      // 72 bytes
constexpr size_t kMsgDateTime = 144;    // 20 bytes
// From here on the fields are 16-bit numbers, low byte first. The gaps between these offsets are
// fields the tests leave at zero.
constexpr size_t kMsgDestNode = 166;
constexpr size_t kMsgOrigNode = 168;
constexpr size_t kMsgOrigNet = 172;
constexpr size_t kMsgDestNet = 174;
constexpr size_t kMsgAttribute = 186;
constexpr size_t kMsgHeaderSize = 190;
constexpr uint16_t kMsgPrivate = 0x0001;
constexpr uint16_t kMsgReceived = 0x0004;

// Copies at most size - 1 bytes and writes no terminator of its own: it counts on the field being
// zeroed beforehand. A 36-byte name field takes 35 characters and the rest is cut off.
void put_text(std::vector<uint8_t>& bytes, size_t offset, size_t size, const std::string& text) {
  for (size_t i = 0; i < text.size() && i + 1 < size; ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

// Low byte first whatever the host's byte order: 250 is stored as FA 00. The caller makes sure
// that offset + 1 lies inside the vector.
void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_u16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Stops at the first zero byte or after size - 1 characters, so a field that lacks its terminator
// cannot run on into the next one.
std::string get_text(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  std::string text;
  for (size_t i = 0; i + 1 < size && bytes[offset + i] != 0; ++i) text.push_back(static_cast<char>(bytes[offset + i]));
  return text;
}

// A netmail from the gate at 2:250/1 to the point's boss at 2:250/10.
std::vector<uint8_t> msg_file(const Mail& mail) {
  // The zero fill matters: it terminates the texts put_text copies and gives every field not set
  // below its value.
  std::vector<uint8_t> bytes(kMsgHeaderSize, 0);
  put_text(bytes, kMsgFromName, 36, mail.from);
  put_text(bytes, kMsgToName, 36, mail.to);
  put_text(bytes, kMsgSubject, 72, mail.subject);
  // These 19 characters and the terminating zero fill the 20-byte field exactly.
  put_text(bytes, kMsgDateTime, 20, "22 Dec 26  14:05:09");
  put_u16(bytes, kMsgDestNode, 10);
  put_u16(bytes, kMsgOrigNode, 1);
  put_u16(bytes, kMsgOrigNet, 250);
  put_u16(bytes, kMsgDestNet, 250);
  // A received mail gets 0x0005, any other 0x0001.
  put_u16(bytes, kMsgAttribute, kMsgPrivate | (mail.received ? kMsgReceived : 0));
  bytes.insert(bytes.end(), mail.text.begin(), mail.text.end());
  // The text ends with a zero byte, so even an empty mail makes a file of 191 bytes.
  bytes.push_back(0);
  return bytes;
}

// Parses the files itself instead of opening the area through the library, so what the library
// wrote is checked by separate code. The first character of the id is the format letter; the rest
// is the directory.
std::vector<StoredMail> read_msg_area(const std::string& area_id) {
  std::string directory = area_id.substr(1);
  std::vector<StoredMail> stored;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // The tests write NNN.MSG; the library's writer, like crashmail, NNN.msg.
    std::string suffix = name.size() < 5 ? std::string() : name.substr(name.size() - 4);
    // A name needs at least one character before the suffix: "1.MSG", with five, is the shortest
    // that passes.
    if (suffix != ".MSG" && suffix != ".msg") continue;
    std::vector<uint8_t> bytes = read_bytes(entry.path().string());
    // get_text and get_u16 do not check bounds, so a file shorter than the header has to be turned
    // down before they run.
    if (bytes.size() < kMsgHeaderSize) throw std::runtime_error("short message file " + name);
    // std::stoi stops at the dot, so "12.MSG" gives 12; a name that does not begin with a number
    // makes it throw.
    stored.push_back({std::stoi(name), get_text(bytes, kMsgToName, 36),
                      (get_u16(bytes, kMsgAttribute) & kMsgReceived) != 0});
  }
  // A directory is listed in no particular order. Sorting by number, not by name, puts 10 after 9.
  std::sort(stored.begin(), stored.end(), [](const StoredMail& a, const StoredMail& b) { return a.number < b.number; });
  return stored;
}

// Writes the mails through the library's own writer of the format.
std::string write_library_area(const std::string& area_id, const std::vector<Mail>& mails) {
  AreaHandle base;
  if (!make_area_base(area_id, base)) throw std::runtime_error("no format for " + area_id);
  if (base->create_base(0, 0) != 0) throw std::runtime_error("create_base failed for " + area_id);
  // Closed here because post_through_library opens the base again by its id.
  close_area(base);
  post_through_library(area_id, mails);
  return area_id;
}

std::vector<StoredMail> read_library_area(const std::string& area_id) {
  AreaHandle base;
  if (!open_area(area_id, base)) throw std::runtime_error("cannot open " + area_id);
  std::vector<StoredMail> stored;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    // In some formats the walk also stops at deleted messages (visits_deleted in area_formats).
    // Skipping them makes the result comparable between formats. The flag belongs to the header,
    // so read_header comes first.
    if (base->is_deleted()) continue;
    stored.push_back({base->get_stored_number(), base->get_to(), base->is_received()});
  }
  close_area(base);
  return stored;
}

// A misspelt directory beside the real ones.
std::string missing_msg_area(const std::string& work_dir) { return "F" + work_dir + "/netmal"; }

// Ezycom: area 1 of the base in ezycom/, whose files live in its group
// directory AREA1 (which the format expects to exist).
std::string write_ezycom_area(const std::string& work_dir, const std::vector<Mail>& mails) {
  std::filesystem::create_directories(work_dir + "/ezycom/AREA1");
  // The id is the letter, the area number in four digits and the directory with its closing slash.
  return write_library_area("E0001" + work_dir + "/ezycom/", mails);
}

std::string missing_ezycom_area(const std::string& work_dir) { return "E0001" + work_dir + "/no/such/base/"; }

// JAM: the base jam/netmail (.JHR, .JDT, .JDX, .JLR).
std::string write_jam_area(const std::string& work_dir, const std::vector<Mail>& mails) {
  std::filesystem::create_directories(work_dir + "/jam");
  // The path ends in the base's name without an extension, since several files share it.
  return write_library_area("J" + work_dir + "/jam/netmail", mails);
}

std::string missing_jam_area(const std::string& work_dir) { return "J" + work_dir + "/no/such/netmail"; }

// Squish: the base squish/netmail (.SQD, .SQI, .SQL).
std::string write_squish_area(const std::string& work_dir, const std::vector<Mail>& mails) {
  std::filesystem::create_directories(work_dir + "/squish");
  return write_library_area("S" + work_dir + "/squish/netmail", mails);
}

std::string missing_squish_area(const std::string& work_dir) { return "S" + work_dir + "/no/such/netmail"; }

// Hudson: board 1 of the base in hudson/.
std::string write_hudson_area(const std::string& work_dir, const std::vector<Mail>& mails) {
  std::string directory = work_dir + "/hudson/";
  std::filesystem::create_directories(directory);
  // The board number has three digits here, where the Ezycom id has four.
  return write_library_area("H001" + directory, mails);
}

std::string missing_hudson_area(const std::string& work_dir) { return "H001" + work_dir + "/no/such/base/"; }

}  // namespace

// Appends to a base that must already exist. The first mail that cannot be stored throws, and
// those before it stay in the base.
void post_through_library(const std::string& area_id, const std::vector<Mail>& mails) {
  AreaHandle base;
  if (!open_area(area_id, base)) throw std::runtime_error("cannot open " + area_id);
  base->set_mail_type(kMailNet);
  // Zone, net, node and point: the same 2:250/1 and 2:250/10 that msg_file writes, though its
  // header gets no zone.
  NetAddress gate{2, 250, 1, 0};
  NetAddress boss{2, 250, 10, 0};
  for (const Mail& mail : mails) {
    base->start_new_message();
    base->set_orig_address(gate);
    base->set_dest_address(boss);
    base->set_from(mail.from);
    base->set_to(mail.to);
    base->set_subject(mail.subject);
    // Month first: the same day as the "22 Dec 26" of msg_file, but with the time only to the
    // minute.
    base->set_date("12-22-26");
    base->set_time("14:05");
    base->set_private(true);
    base->set_received(mail.received);
    base->put_string(mail.text);
    if (base->write_message() != 0) throw std::runtime_error("write_message failed for " + area_id);
  }
  close_area(base);
}

void delete_through_library(const std::string& area_id, int32_t number) {
  AreaHandle base;
  if (!open_area(area_id, base)) throw std::runtime_error("cannot open " + area_id);
  base->seek_first(number);
  if (!base->seek_found()) throw std::runtime_error("no such message");
  base->read_header();
  // The seek may stand on a later message when the number asked for is gone. With 1 and 3 stored,
  // asking for 2 could find 3, and without this comparison 3 would be deleted.
  if (base->get_stored_number() != number) throw std::runtime_error("no such message");
  base->delete_message();
  close_area(base);
}

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay in morvalen::e2e,
// outside the unnamed namespace. A failed comparison then shows {2, "Sysop", received} instead of
// raw bytes.
void PrintTo(const StoredMail& mail, std::ostream* out) {
  *out << "{" << mail.number << ", \"" << mail.to << "\", " << (mail.received ? "received" : "not received") << "}";
}

void PrintTo(const AreaFormat& format, std::ostream* out) { *out << format.name; }

std::string write_msg_area(const std::string& work_dir, const std::vector<Mail>& mails) {
  std::string directory = work_dir + "/netmail";
  std::filesystem::create_directories(directory);
  for (size_t i = 0; i < mails.size(); ++i) {
    // Files are numbered from 1 in the order of the mails, so mails[0] becomes 1.MSG and
    // read_msg_area gives the mails back in the same order.
    write_bytes(directory + "/" + std::to_string(i + 1) + ".MSG", msg_file(mails[i]));
  }
  return "F" + directory;
}

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid. Flags left out of an entry take the defaults of AreaFormat.
const std::vector<AreaFormat>& area_formats() {
  static const std::vector<AreaFormat> formats = {
      {"Msg", write_msg_area, read_msg_area, missing_msg_area},
      {"Jam", write_jam_area, read_library_area, missing_jam_area, false, /*visits_deleted=*/true},
      {"Ezycom", write_ezycom_area, read_library_area, missing_ezycom_area, false, /*visits_deleted=*/true},
      {"Hudson", write_hudson_area, read_library_area, missing_hudson_area},
      {"Squish", write_squish_area, read_library_area, missing_squish_area, /*shows_position=*/true},
  };
  return formats;
}

}  // namespace morvalen::e2e
