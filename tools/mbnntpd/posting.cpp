// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/posting.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>

#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/net_address.h"
#include "platform/platform.h"
#include "tools/common/area_turns.h"
#include "tools/common/identity.h"
#include "tools/common/mime.h"
#include "tools/mbnntpd/message_id.h"

#ifndef MBNNTPD_VERSION
#define MBNNTPD_VERSION "0"
#endif

namespace morvalen::nntpd {
namespace {

// A tosser's scan may hold the serial file's lock for a moment at most;
// this many tries 10 ms apart is a second.
constexpr int kSerialLockTries = 100;
// FTS-0004: an origin line is at most 79 characters.
constexpr size_t kMaxOriginLine = 79;
// The smallest name and subject any format keeps (the formats cut longer
// ones themselves, byte by byte); a UTF-8 text is cut here, between
// characters, so that no format cuts one in half.
constexpr size_t kMaxNameBytes = 34;
constexpr size_t kMaxSubjectBytes = 71;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

uint32_t unix_seconds() {
  return static_cast<uint32_t>(platform::clock_now_ns() / 1000000000);
}

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool parse_hex8(std::string_view text, uint32_t* value) {
  text = trim(text.substr(0, text.find('\n')));
  if (text.empty() || text.size() > 8) return false;
  uint32_t parsed = 0;
  for (char c : text) {
    const int digit = common::hex_value(c);
    if (digit < 0) return false;
    parsed = parsed * 16 + static_cast<uint32_t>(digit);
  }
  *value = parsed;
  return true;
}

// Newsgroup names are compared without regard to letter case, as the
// server finds them for GROUP.
bool same_group(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const GroupConfig* configured_group(const NntpdConfig& config, std::string_view newsgroup) {
  for (const GroupConfig& group : config.groups) {
    if (same_group(group.newsgroup, newsgroup)) return &group;
  }
  return nullptr;
}

bool may_post_to(const PostRequest& request, std::string_view newsgroup) {
  return std::any_of(request.allowed_groups.begin(), request.allowed_groups.end(),
                     [&](const std::string& g) { return g == "*" || same_group(g, newsgroup); });
}

// Text written as a full FidoNet address "zone:net/node[.point]" (a
// name's address must not lean on a default zone).
bool looks_like_address(std::string_view text) {
  text = trim(text);
  if (text.find(':') == std::string_view::npos || text.find('/') == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.'; });
}

// Every number of the address fits its 16 bits: 99999 must not be stored
// as 34463 (99999 modulo 65536), a node nobody meant.
bool numbers_in_range(std::string_view text) {
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : trim(text)) {
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return false;
    } else {
      value = 0;
      digits = 0;
    }
  }
  return true;
}

bool full_address(std::string_view text, NetAddress* address) {
  return looks_like_address(text) && numbers_in_range(text) && parse_address(trim(text), NetAddress{}, address);
}

struct Addressee {
  std::string name;
  std::optional<NetAddress> address;
  std::string bad_address;  // written as an address, but none (numbers out of range)
};

// `text` as the addressee's address: taken, or noted as bad.
bool take_address(std::string_view text, Addressee* addressee) {
  if (!looks_like_address(text)) return false;
  NetAddress address;
  if (full_address(text, &address)) {
    addressee->address = address;
  } else {
    addressee->bad_address = std::string(trim(text));
  }
  return true;
}

// "Name <2:5020/1>", "Name 2:5020/1" or just "Name".
Addressee addressee_of(std::string_view text) {
  Addressee addressee;
  text = trim(text);
  const size_t open = text.rfind('<');
  if (open != std::string_view::npos && text.back() == '>') {
    if (take_address(text.substr(open + 1, text.size() - open - 2), &addressee)) text = trim(text.substr(0, open));
  } else if (const size_t blank = text.find_last_of(" \t"); blank != std::string_view::npos) {
    if (take_address(text.substr(blank + 1), &addressee)) text = trim(text.substr(0, blank));
  } else if (take_address(text, &addressee)) {
    text = {};  // the address alone
  }
  // A quoted name is the name within the quotes.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  addressee.name = std::string(trim(text));
  return addressee;
}

// The addressee an article names: X-FTN-To when it has one, else X-Comment-To.
Addressee named_addressee(const ParsedArticle& article) {
  if (const std::string* ftn_to = article.header("X-FTN-To")) {
    return addressee_of(decode_header_text(*ftn_to, article.charset));
  }
  return addressee_of(article.comment_to);
}

// UTF-8 text in `charset`; characters it cannot hold are counted in
// *unmappable (and the text is then not used: nothing is stored lossy).
std::string to_charset(std::string_view utf8, const Charset& charset, size_t* unmappable) {
  Recoded recoded = encode_from_utf8(utf8, charset);
  *unmappable += recoded.unmappable;
  return std::move(recoded.text);
}

// The first character of `utf8` that `charset` cannot hold, as a person
// reads it: "'П' (U+041F)".
std::string first_unmappable(std::string_view utf8, const Charset& charset) {
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    length = std::min(length, utf8.size() - i);
    const std::string_view one = utf8.substr(i, length);
    if (lead >= 0x80 && encode_from_utf8(one, charset).unmappable != 0) {
      uint32_t code = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
      for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
      return "'" + std::string(one) + "' (" + hex + ")";
    }
    i += length;
  }
  return "a character";
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Header texts hold no line breaks or other control characters.
std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += (byte < 32 || byte == 127) ? ' ' : c;
  }
  return std::string(trim(line));
}

// The body's bytes as UTF-8: in the charset the article names; without
// one, UTF-8 when it is, else taken to be in the group's charset already.
std::string body_as_utf8(const ParsedArticle& article, const Charset& group_charset,
                         size_t* undecodable) {
  Charset charset;
  if (!article.charset.empty() && find_charset(article.charset, &charset)) {
    Recoded recoded = decode_to_utf8(article.body, charset);
    *undecodable += recoded.unmappable;
    return std::move(recoded.text);
  }
  if (is_utf8(article.body)) return article.body;
  Recoded recoded = decode_to_utf8(article.body, group_charset);
  *undecodable += recoded.unmappable;
  return std::move(recoded.text);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Lines of a posted text that a tosser or reader would take for the
// message's own tear line, origin line or path would mislead them (a
// forged origin); they are defused the way gateways have long done it.
std::string defused_echomail_line(std::string line) {
  if (line == "---" || starts_with(line, "--- ")) line[1] = '+';
  else if (starts_with(line, " * Origin:")) line[1] = '+';
  else if (starts_with(line, "SEEN-BY:")) line[4] = '+';
  return line;
}

// LF lines to FidoNet's CR lines. NUL ends a text in some formats and
// 0x01 starts a control line, so neither may come from a poster.
std::string fidonet_text(std::string_view text, bool echomail) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(start, end - start)) {
      if (c != '\0' && c != '\x01' && c != '\r') line += c;
    }
    lines.push_back(echomail ? defused_echomail_line(std::move(line)) : std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  std::string fido;
  for (const std::string& line : lines) fido += line + "\r";
  return fido;
}

std::string origin_line(const GroupConfig& group) {
  const std::string tail = " (" + group.aka + ")";
  const std::string head = " * Origin: ";
  std::string origin = one_line(group.origin);
  const size_t room = kMaxOriginLine > head.size() + tail.size()
                          ? kMaxOriginLine - head.size() - tail.size()
                          : 0;
  if (origin.size() > room) origin.resize(room);
  return head + origin + tail;
}

}  // namespace

std::string program_name() { return std::string("Morvalen ") + MBNNTPD_VERSION; }

std::string utc_offset_text() {
  const platform::LocalTime local = platform::local_now();
  const int64_t utc = platform::clock_now_ns() / 1000000000;
  const int64_t local_seconds = days_from_civil(local.year, local.month, local.day) * 86400 +
                                local.hour * 3600 + local.minute * 60 + local.second;
  // The two clocks were read a moment apart: zones are whole quarter hours.
  int64_t minutes = (local_seconds - utc) / 60;
  minutes = ((minutes + (minutes >= 0 ? 7 : -7)) / 15) * 15;
  const int64_t size = minutes < 0 ? -minutes : minutes;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02d%02d", minutes < 0 ? "-" : "",
                static_cast<int>(size / 60), static_cast<int>(size % 60));
  return text;
}

std::optional<uint32_t> SerialSource::next(std::string* reason) {
  std::lock_guard<std::mutex> hold(mutex_);
  uint32_t floor = std::max(last_ + 1, unix_seconds());
  if (!state_file_.empty()) {
    std::optional<uint32_t> serial = next_from_file(floor, reason);
    if (!serial) return std::nullopt;
    floor = *serial;
  }
  last_ = floor;
  return floor;
}

std::optional<uint32_t> SerialSource::next_from_file(uint32_t floor, std::string* reason) {
  platform::Handle handle = platform::kNoHandle;
  if (uint16_t error = platform::open_or_create_file(state_file_, &handle); error != 0) {
    *reason = "cannot open the serial file " + state_file_ + " (error " + std::to_string(error) + ")";
    return std::nullopt;
  }
  uint16_t locked = platform::kLockViolation;
  for (int attempt = 0; attempt < kSerialLockTries; ++attempt) {
    locked = platform::lock_bytes(handle, 0, 1);
    if (locked != platform::kLockViolation) break;
    platform::sleep_ms(10);
  }
  if (locked != 0) {
    platform::close_file(handle);
    *reason = "cannot lock the serial file " + state_file_;
    return std::nullopt;
  }
  char buffer[32] = {};
  uint32_t got = 0;
  uint32_t last = 0;
  if (platform::read_file_at(handle, 0, buffer, sizeof buffer - 1, &got) == 0 &&
      parse_hex8(std::string_view(buffer, got), &last)) {
    floor = std::max(floor, last + 1);
  }
  const std::string text = hex8(floor) + "\n";
  uint32_t written = 0;
  uint16_t error = platform::write_file_at(handle, 0, text.data(), static_cast<uint32_t>(text.size()),
                                           &written);
  if (error == 0 && written != text.size()) error = platform::kDiskFull;
  // The serial must be on disk before any message carries it, or a crash
  // could give it out a second time.
  if (error == 0) error = platform::commit_file(handle);
  platform::unlock_bytes(handle, 0, 1);
  platform::close_file(handle);
  if (error != 0) {
    *reason = "cannot write the serial file " + state_file_ + " (error " + std::to_string(error) + ")";
    return std::nullopt;
  }
  return floor;
}

bool map_article(const ParsedArticle& article, const GroupConfig& group,
                 const std::string& real_name, uint32_t serial,
                 const std::optional<std::string>& reply_msgid, const Message* parent,
                 Message* message, std::string* reason) {
  Charset charset;
  const std::string charset_name = group.charset.empty() ? kDefaultCharset : group.charset;
  if (!find_charset(charset_name, &charset)) {
    *reason = "newsgroup " + group.newsgroup + " has an unknown charset " + charset_name;
    return false;
  }
  NetAddress aka;
  if (!full_address(group.aka, &aka)) {
    *reason = "newsgroup " + group.newsgroup + " has no valid address";
    return false;
  }
  *message = Message{};

  // The addressee: an explicit X-FTN-To, else X-Comment-To; netmail also
  // falls back on the sender of the message it answers.
  Addressee addressee = named_addressee(article);
  if (!addressee.bad_address.empty()) {
    *reason = addressee.bad_address + " is no FidoNet address: zone, net, node and point go up to 65535";
    return false;
  }
  if (!group.echomail && !addressee.address && parent != nullptr) {
    addressee.address = parent->orig;
    if (addressee.name.empty()) addressee.name = parent->from;
  }
  if (!group.echomail && !addressee.address) {
    *reason = "netmail to " + group.newsgroup +
              " needs a destination: X-Comment-To: Name <zone:net/node>";
    return false;
  }
  std::string to = one_line(addressee.name);
  if (to.empty()) to = group.echomail ? "All" : "Sysop";

  std::string from = one_line(real_name);
  std::string subject = one_line(article.subject);
  size_t undecodable = 0;
  const std::string body = body_as_utf8(article, charset, &undecodable);
  if (undecodable != 0) {
    *reason = "the text holds " + std::to_string(undecodable) + " bytes that are no characters of " +
              (article.charset.empty() ? charset.chrs_name : article.charset);
    return false;
  }
  // The group's charset when it holds every character of the post; else
  // UTF-8 where the group allows it, or no post at all: never "?" for
  // what the writer wrote.
  const std::string* const texts[] = {&from, &to, &subject, &body};
  size_t unmappable = 0;
  for (const std::string* text : texts) to_charset(*text, charset, &unmappable);
  Charset stored_in = charset;
  if (unmappable != 0) {
    std::string first;
    for (const std::string* text : texts) {
      if (encode_from_utf8(*text, charset).unmappable != 0) {
        first = first_unmappable(*text, charset);
        break;
      }
    }
    const std::string what = charset.chrs_name + " has no " + first +
                             (unmappable > 1 ? " nor " + std::to_string(unmappable - 1) + " more of its characters"
                                             : std::string());
    if (group.utf8_posts != Utf8Posts::store || !find_charset("UTF-8", &stored_in)) {
      *reason = "newsgroup " + group.newsgroup + " keeps its messages in " + charset.chrs_name + ", and " + what +
                "; nothing was stored";
      return false;
    }
    *reason = "stored as UTF-8: " + what;
  }
  const bool utf8 = stored_in.chrs_level == 4;
  if (utf8) {
    from = cut_utf8(std::move(from), kMaxNameBytes);
    to = cut_utf8(std::move(to), kMaxNameBytes);
    subject = cut_utf8(std::move(subject), kMaxSubjectBytes);
  }
  unmappable = 0;
  message->from = to_charset(from, stored_in, &unmappable);
  message->to = to_charset(to, stored_in, &unmappable);
  message->subject = to_charset(subject, stored_in, &unmappable);
  message->orig = aka;
  if (!group.echomail) message->dest = *addressee.address;

  message->control_lines.push_back("MSGID: " + group.aka + " " + hex8(serial));
  if (reply_msgid && !reply_msgid->empty()) message->control_lines.push_back("REPLY: " + *reply_msgid);
  message->control_lines.push_back("PID: " + program_name());
  message->control_lines.push_back("CHRS: " + stored_in.chrs_name + " " + std::to_string(stored_in.chrs_level));
  message->control_lines.push_back("TZUTC: " + utc_offset_text());

  message->text = fidonet_text(to_charset(body, stored_in, &unmappable), group.echomail);
  if (group.echomail) {
    message->text += "--- " + program_name() + "\r" + origin_line(group) + "\r";
  }
  message->attributes.set(Attribute::local);
  if (!group.echomail) message->attributes.set(Attribute::private_);
  return true;
}

namespace {

// The message of `group` whose stored number is `number`.
std::optional<Message> message_numbered(const GroupConfig& group, int64_t number) {
  Result<Area> area = Area::open(group.area_id, Access::read_only);
  if (!area) return std::nullopt;
  Result<Message> found = area->message(number);
  if (!found) return std::nullopt;
  return *found;
}

// The message of `group` with this MSGID value (through the format's own
// MSGID hashes where it keeps them); only a netmail reply without an
// address of its own needs it.
std::optional<Message> message_with_msgid(const GroupConfig& group, const std::string& msgid) {
  Result<Area> area = Area::open(group.area_id, Access::read_only);
  if (!area) return std::nullopt;
  Result<std::optional<Message>> found = area->find_msgid(msgid);
  if (!found) return std::nullopt;
  return std::move(found).value();
}

struct Target {
  const GroupConfig* group;
  Message message;
  // Asked for before the area is opened and held until the post is
  // stored: a notifier run on the area then lets the store in between two
  // of its mails.
  std::unique_ptr<common::TurnRequest> turn;
  std::optional<Area> area;
  int64_t stored_as = 0;
};

std::string describe_failure(const Error& error) { return error.describe(); }

}  // namespace

Poster::Poster(NntpdConfig config, std::string serial_file)
    : config_(std::move(config)), serials_(std::move(serial_file)) {}

PostOutcome Poster::post(const PostRequest& request) {
  PostOutcome outcome;
  ParsedArticle article;
  std::string reason;
  if (!parse_article(request.article, &article, &reason)) {
    outcome.reason = reason;
    return outcome;
  }
  if (trim(request.real_name).empty()) {
    outcome.reason = "posting needs a login with a real name";
    return outcome;
  }
  // Every group is checked before anything is stored.
  std::vector<Target> targets;
  for (const std::string& newsgroup : article.newsgroups) {
    const GroupConfig* group = configured_group(config_, newsgroup);
    if (group == nullptr) {
      outcome.reason = "no such newsgroup " + newsgroup;
      return outcome;
    }
    if (group->read_only) {
      outcome.reason = newsgroup + " takes no posts";
      return outcome;
    }
    if (!may_post_to(request, newsgroup)) {
      outcome.reason = "you may not post to " + newsgroup;
      return outcome;
    }
    targets.push_back({group, {}, nullptr, std::nullopt, 0});
  }

  // REPLY: the MSGID behind the last id of References. A number-based id
  // names the group and message to look it up in.
  const std::string last_reference = article.references.empty() ? "" : article.references.back();
  std::optional<std::string> reply = common::msgid_for_message_id(last_reference);
  std::optional<Message> numbered_parent;
  std::string parent_group;
  int64_t parent_number = 0;
  if (!reply && parse_number_id(last_reference, &parent_group, &parent_number)) {
    if (const GroupConfig* group = configured_group(config_, parent_group)) {
      numbered_parent = message_numbered(*group, parent_number);
      if (numbered_parent) reply = numbered_parent->control("MSGID");
      parent_group = group->newsgroup;
    }
  }
  const bool address_given = named_addressee(article).address.has_value();
  std::vector<std::string> notes;
  for (Target& target : targets) {
    // A netmail reply without an address goes back to the sender of the
    // message answered, when that message is in this group.
    std::optional<Message> parent;
    if (!target.group->echomail && !address_given) {
      if (numbered_parent && same_group(parent_group, target.group->newsgroup)) {
        parent = numbered_parent;
      } else if (reply && common::msgid_for_message_id(last_reference)) {
        parent = message_with_msgid(*target.group, *reply);
      }
    }
    std::optional<uint32_t> serial = serials_.next(&reason);
    if (!serial) {
      outcome.reason = reason;
      return outcome;
    }
    std::string note;
    if (!map_article(article, *target.group, request.real_name, *serial, reply,
                     parent ? &*parent : nullptr, &target.message, &note)) {
      outcome.reason = note;
      return outcome;
    }
    if (!note.empty()) notes.push_back(target.group->newsgroup + ": " + note);
    target.turn = std::make_unique<common::TurnRequest>(target.group->area_id);
    Result<Area> area = Area::open(target.group->area_id, Access::read_write);
    if (!area) {
      outcome.reason = "cannot open " + target.group->newsgroup + ": " + describe_failure(area.error());
      return outcome;
    }
    area->set_mail_type(target.group->echomail ? MailType::echo : MailType::net);
    target.area.emplace(std::move(*area));
  }

  // A crosspost is stored in every group or in none: after a failure the
  // copies already stored are taken back out.
  for (size_t i = 0; i < targets.size(); ++i) {
    Result<int64_t> stored = targets[i].area->append(targets[i].message);
    if (stored) {
      targets[i].stored_as = *stored;
      continue;
    }
    outcome.reason = "cannot store in " + targets[i].group->newsgroup + ": " +
                     describe_failure(stored.error());
    std::vector<std::string> left;
    for (size_t k = 0; k < i; ++k) {
      if (!targets[k].area->remove(targets[k].stored_as)) {
        left.push_back(targets[k].group->newsgroup + " (message " +
                       std::to_string(targets[k].stored_as) + ")");
      }
    }
    if (!left.empty()) {
      outcome.reason += "; the copy could not be taken back out of:";
      for (const std::string& where : left) outcome.reason += " " + where;
    } else if (i > 0) {
      outcome.reason += "; nothing was stored";
    }
    return outcome;
  }
  for (Target& target : targets) {
    if (Result<void> closed = target.area->close(); !closed) {
      outcome.reason = "closing " + target.group->newsgroup + " failed: " + closed.error().describe();
      // The message is in the base; the server must not say it is lost.
      outcome.stored = true;
      return outcome;
    }
  }
  outcome.stored = true;
  std::string summary;
  for (const Target& target : targets) {
    if (!summary.empty()) summary += ", ";
    summary += target.group->newsgroup + " #" + std::to_string(target.stored_as);
  }
  outcome.reason = "stored in " + summary;
  for (const std::string& note : notes) outcome.reason += "; " + note;
  return outcome;
}

PostHook make_post_hook(const NntpdConfig& config) {
  auto poster = std::make_shared<Poster>(config, config.serial_file);
  return [poster](const PostRequest& request) { return poster->post(request); };
}

}  // namespace morvalen::nntpd
