// SPDX-License-Identifier: MIT
// The commands that change a base: post, set, delete, lastread, create.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "msgbase/core/date_time.h"
#include "msgbase/core/net_address.h"
#include "platform/platform.h"
#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/error_text.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/text_charset.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// run_post calls this only when the option was given, so an option with an empty value is refused
// rather than taken as a default address.
NetAddress address_arg(const std::string& text, const std::string& what) {
  NetAddress address;
  if (text.empty() || !parse_address(text, NetAddress{}, &address)) {
    throw UsageError(what + " is not a FidoNet address: \"" + text + "\"");
  }
  return address;
}

// The length is tested before any character is read, so a short text gives false instead of
// reading past its end. Both places must be digits, and max is inclusive: with a max of 23, "23"
// passes and "24" does not.
bool two_digits(const std::string& text, size_t pos, int max) {
  if (pos + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])) ||
      !std::isdigit(static_cast<unsigned char>(text[pos + 1]))) {
    return false;
  }
  return (text[pos] - '0') * 10 + (text[pos + 1] - '0') <= max;
}

// The exact length of 8 and the dashes at 2 and 5 fix the fields at 0, 3 and 6, the offsets from
// which written_arg reads them again.
std::string date_arg(const std::string& text) {
  if (text.size() != 8 || text[2] != '-' || text[5] != '-' || !two_digits(text, 0, 12) ||
      !two_digits(text, 3, 31) || !two_digits(text, 6, 99)) {
    throw UsageError("--date must be MM-DD-YY, not \"" + text + "\"");
  }
  return text;
}

std::string time_arg(const std::string& text) {
  if (text.size() != 5 || text[2] != ':' || !two_digits(text, 0, 23) || !two_digits(text, 3, 59)) {
    throw UsageError("--time must be HH:MM, not \"" + text + "\"");
  }
  return text;
}

// --date MM-DD-YY and --time HH:MM as a date-time; two-digit years 80 to
// 99 are 19xx, as FidoNet software reads them.
DateTime written_arg(const std::string& date_text, const std::string& time_text) {
  const std::string date = date_arg(date_text), time = time_arg(time_text);
  // Does no checking of its own: date_arg and time_arg must already have made sure that both
  // characters are digits.
  auto number = [](const std::string& text, size_t pos) {
    return static_cast<uint16_t>((text[pos] - '0') * 10 + (text[pos + 1] - '0'));
  };
  const uint16_t year = number(date, 6);
  // A year of 80 becomes 1980 and 79 becomes 2079. The seconds are 0 because --time has none.
  return DateTime{static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year), number(date, 0),
                  number(date, 3), number(time, 0), number(time, 3), 0};
}

std::vector<size_t> attribute_list_arg(const std::string& text) {
  std::vector<size_t> list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    std::string name =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!name.empty() && name != "none") {
      std::optional<size_t> index = find_attribute(name);
      if (!index || !attributes()[*index].attribute) {
        throw UsageError("unknown attribute \"" + name + "\" in --attr");
      }
      list.push_back(*index);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return list;
}

// Standard input with LF or CR LF line ends turned into CR.
std::string text_from_stdin() {
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators skip no white space, so blanks and line ends arrive as
  // typed.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string text;
  for (size_t i = 0; i < input.size(); ++i) {
    // The LF that follows supplies the CR, so dropping this one keeps a CR LF from becoming two
    // line ends: "a\r\nb\nc" becomes "a\rb\rc". A CR with no LF after it is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i] == '\n' ? '\r' : input[i];
  }
  return text;
}

// True when the base opens and holds no message at all (in a base shared
// by several boards, none in any board).
bool holds_nothing(const std::string& id) {
  OpenBase base = OpenBase::existing(id, OpenMode::kReadOnly);
  std::unique_ptr<Cursor> cursor = base->cursor();
  cursor->seek(1);
  return !cursor->valid() && base->count() == 0;
}

// The key of the live message shown as `number` in `area`, or a failure
// naming the number.
int64_t key_or_fail(OpenArea& area, int32_t number) {
  // The shown number is the key in most formats (Squish shows positions).
  if (Result<Message> direct = area->message(number); direct && direct->number == number) {
    return direct->stored_number;
  }
  for (const Message& message : area->messages(Walk{.copy_text = false})) {
    if (message.number == number) return message.stored_number;
  }
  throw ToolFailure("no message " + std::to_string(number) + " in " + area.id());
}

}  // namespace

// The match is exact, including case. run_copy uses this for its own --type as well.
uint8_t mail_type_arg(const std::string& text) {
  if (text == "local") return kMailLocal;
  if (text == "echo") return kMailEcho;
  if (text == "net") return kMailNet;
  throw UsageError("--type must be local, echo or net, not \"" + text + "\"");
}


int run_post(const Words& words) {
  ParsedArgs args =
      ParsedArgs::parse(words, with_area_options({{"from", "to", "subject", "orig", "dest", "date", "time",
                                                   "attr", "type", "kludge", "reply-to", "next-reply", "charset"},
                                                  {}}));
  args.expect_positionals(1, 1);
  for (const char* required : {"from", "to", "subject"}) {
    if (!args.has(required)) throw UsageError(std::string("post needs --") + required);
  }
  Message message;
  message.from = args.value("from");
  message.to = args.value("to");
  message.subject = args.value("subject");
  message.orig = args.has("orig") ? address_arg(args.value("orig"), "--orig") : NetAddress{};
  message.dest = args.has("dest") ? address_arg(args.value("dest"), "--dest") : NetAddress{};
  if (args.has("date") != args.has("time")) throw UsageError("give --date and --time together");
  // Without --date and --time the message is dated now (a year of 0).
  if (args.has("date")) message.written = written_arg(args.value("date"), args.value("time"));
  for (size_t index : attribute_list_arg(args.value("attr", "local"))) {
    message.attributes.set(*attributes()[index].attribute);
  }
  const uint8_t type = mail_type_arg(args.value("type", "local"));
  message.reply_to = args.has("reply-to") ? parse_int_arg(args.value("reply-to"), "--reply-to") : 0;
  message.next_reply =
      args.has("next-reply") ? parse_int_arg(args.value("next-reply"), "--next-reply") : 0;
  for (std::string kludge : args.values("kludge")) {
    if (!kludge.empty() && kludge[0] == '\x01') kludge.erase(kludge.begin());
    message.control_lines.push_back(kludge);
  }
  message.text = text_from_stdin();
  if (args.has("charset")) {
    // The input is UTF-8; the message is stored in the charset named, and
    // its CHRS line tells readers which one that is.
    const Charset charset = charset_arg(args);
    for (const std::string& kludge : message.control_lines) {
      const std::string keyword = control_keyword(kludge);
      if (keyword == "CHRS" || keyword == "CHARSET" || keyword == "CODEPAGE") {
        throw UsageError("--charset writes the CHRS line itself; give no --kludge " + keyword);
      }
    }
    size_t unmappable = 0;
    std::vector<std::string*> parts = {&message.text, &message.from, &message.to, &message.subject};
    for (std::string& kludge : message.control_lines) parts.push_back(&kludge);
    for (std::string* part : parts) {
      Recoded recoded = encode_from_utf8(*part, charset);
      unmappable += recoded.unmappable;
      *part = std::move(recoded.text);
    }
    if (unmappable != 0) {
      throw ToolFailure(std::to_string(unmappable) + " characters of the message have no " +
                        "counterpart in " + charset.chrs_name + " (or are no UTF-8); nothing " +
                        "was stored");
    }
    message.control_lines.insert(message.control_lines.begin(),
                                 "CHRS: " + charset.chrs_name + " " + std::to_string(charset.chrs_level));
  }

  OpenArea area = OpenArea::existing(AreaWords(args).one(args.positionals()[0]).id, Access::read_write);
  area.area().set_mail_type(static_cast<MailType>(type));
  // The number comes from the base under its lock, so it is this message's
  // even while other programs store theirs.
  Result<int64_t> key = area.area().append(message);
  if (!key) {
    throw ToolFailure("cannot store the message in " + area.id() + ": " +
                      describe_error(area.id(), key.error().number));
  }
  // People see the number list shows (a Squish position), not the key.
  Result<Message> stored = area.area().message(*key);
  area.close();
  write_out(std::to_string(stored ? stored->number : *key) + "\n");
  return 0;
}

int run_set(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({}));
  args.expect_positionals(3, 3 + kAttributeCount);
  int32_t number = parse_int_arg(args.positionals()[1], "message number");
  Change change;
  for (size_t i = 2; i < args.positionals().size(); ++i) {
    const std::string& word = args.positionals()[i];
    size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    std::optional<size_t> index = find_attribute(name);
    if (!index || !attributes()[*index].attribute) {
      throw UsageError("unknown attribute \"" + name + "\" (use delete to delete a message)");
    }
    if (value != "on" && value != "off")
      throw UsageError("say " + name + "=on or " + name + "=off");
    const Attribute attribute = *attributes()[*index].attribute;
    if (value == "on") {
      change.set.set(attribute);
      change.clear.clear(attribute);
    } else {
      change.clear.set(attribute);
      change.set.clear(attribute);
    }
  }
  OpenArea area = OpenArea::existing(AreaWords(args).one(args.positionals()[0]).id, Access::read_write);
  // The number people see names the message now; the change goes by key.
  const int64_t key = key_or_fail(area, number);
  Result<void> changed = area->update(key, change);
  // What the base holds afterwards tells what stuck.
  std::string not_kept;
  if (Result<Message> stored = area->message(key); stored) {
    for (const AttributeInfo& info : attributes()) {
      if (!info.attribute) continue;
      const bool wanted_on = change.set.has(*info.attribute);
      if (!wanted_on && !change.clear.has(*info.attribute)) continue;
      if (stored->attributes.has(*info.attribute) != wanted_on) {
        not_kept += std::string(not_kept.empty() ? "" : ", ") + info.name + (wanted_on ? "=on" : "=off");
      }
    }
  } else {
    not_kept = "the message itself";
  }
  area.close();
  if (!not_kept.empty()) {
    throw ToolFailure("message " + std::to_string(number) + " in " + area.id() +
                      " did not keep " + not_kept +
                      (changed ? std::string() : " (" + changed.error().describe() + ")"));
  }
  return 0;
}

namespace {

// One word of delete's numbers: N, or a range A-B of the numbers list
// shows.
struct NumberSpan {
  int32_t first = 0;
  int32_t last = 0;
  bool range = false;
};

NumberSpan number_span_arg(const std::string& word) {
  const size_t dash = word.find('-');
  // "-4" is a number (one that names no message), not a range.
  if (dash == std::string::npos || dash == 0) {
    const int32_t n = parse_int_arg(word, "message number");
    return {n, n, false};
  }
  const int32_t first = parse_int_arg(word.substr(0, dash), "message number");
  const int32_t last = parse_int_arg(word.substr(dash + 1), "message number");
  if (first > last) throw UsageError("the range " + word + " runs backwards");
  return {first, last, true};
}

std::string span_text(const NumberSpan& span) {
  return span.range ? std::to_string(span.first) + "-" + std::to_string(span.last) : std::to_string(span.first);
}

}  // namespace

int run_delete(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({}));
  args.expect_positionals(2, words.size());
  std::vector<NumberSpan> spans;
  for (size_t i = 1; i < args.positionals().size(); ++i) spans.push_back(number_span_arg(args.positionals()[i]));
  OpenBase base = OpenBase::existing(AreaWords(args).one(args.positionals()[0]).id, OpenMode::kReadWrite);
  // Under one hold of the base lock the numbers still name the messages
  // they named when their keys were taken, and every delete goes by key.
  if (Status locked = base->lock(); !locked.ok()) {
    throw ToolFailure("cannot lock " + base.id() + ": " + base.describe(locked));
  }
  std::map<int64_t, MessageKey> key_of_shown;
  {
    std::unique_ptr<Cursor> cursor = base->cursor();
    MessageKey previous = INT64_MIN;
    for (cursor->seek(1); cursor->valid() && cursor->header().key > previous; cursor->next()) {
      previous = cursor->header().key;
      if (!cursor->header().deleted) key_of_shown.emplace(cursor->header().shown, cursor->header().key);
    }
  }
  std::vector<std::pair<int64_t, MessageKey>> chosen;  // shown number, key
  std::string missing;
  for (const NumberSpan& span : spans) {
    auto from = key_of_shown.lower_bound(span.first);
    auto to = key_of_shown.upper_bound(span.last);
    if (from == to) missing += (missing.empty() ? "" : ", ") + span_text(span);
    for (auto it = from; it != to; ++it) chosen.emplace_back(it->first, it->second);
  }
  if (!missing.empty()) {
    (void)base->unlock();
    throw ToolFailure("no message " + missing + " in " + base.id() + "; nothing was deleted");
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<std::string> failures;
  for (const auto& [shown, key] : chosen) {
    if (Status removed = base->remove(key); !removed.ok()) {
      failures.push_back(std::to_string(shown) + " (" + base.describe(removed) + ")");
    }
  }
  (void)base->unlock();
  // What the base holds afterwards tells what went.
  std::unique_ptr<Cursor> cursor = base->cursor();
  for (const auto& [shown, key] : chosen) {
    cursor->seek(key);
    if (cursor->valid() && cursor->header().key == key && !cursor->header().deleted &&
        std::none_of(failures.begin(), failures.end(),
                     [&](const std::string& f) { return f.rfind(std::to_string(shown) + " ", 0) == 0; })) {
      failures.push_back(std::to_string(shown));
    }
  }
  cursor.reset();
  base.close();
  if (!failures.empty()) {
    std::string text;
    for (const std::string& failure : failures) text += (text.empty() ? "" : ", ") + failure;
    throw ToolFailure((failures.size() == 1 ? "message " : "messages ") + text + " of " + base.id() +
                      (failures.size() == 1 ? " was" : " were") + " not deleted");
  }
  return 0;
}

int run_lastread(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({}));
  args.expect_positionals(2, 3);
  int32_t user = parse_int_arg(args.positionals()[1], "user number");
  if (user < 0) throw UsageError("user number must not be negative");
  const bool storing = args.positionals().size() == 3;
  OpenArea area = OpenArea::existing(AreaWords(args).one(args.positionals()[0]).id,
                                     storing ? Access::read_write : Access::read_only);
  if (storing) {
    int32_t value = parse_int_arg(args.positionals()[2], "last-read number");
    Result<void> stored = area->set_last_read(user, value);
    if (!stored || area->last_read(user).value_or(-1) != value) {
      throw ToolFailure("the base did not keep last-read number " + std::to_string(value) +
                        " for user " + std::to_string(user));
    }
  }
  Result<int64_t> last = area->last_read(user);
  if (!last) throw ToolFailure("cannot read the last-read number of " + area.id() + ": " + last.error().describe());
  write_out(std::to_string(*last) + "\n");
  area.close();
  return 0;
}

int run_create(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{"max-messages", "keep-days"}, {}}));
  args.expect_positionals(1, 1);
  const std::string id = AreaWords(args).one(args.positionals()[0]).id;
  require_known_letter(id);
  auto unsigned16 = [&](const char* option) -> uint16_t {
    if (!args.has(option)) return 0;
    int32_t value = parse_int_arg(args.value(option), std::string("--") + option);
    if (value < 0 || value > 65535)
      throw UsageError(std::string("--") + option + " must be 0 to 65535");
    return static_cast<uint16_t>(value);
  };
  uint16_t max_messages = unsigned16("max-messages");
  uint16_t keep_days = unsigned16("keep-days");
  if (base_present(id) && !holds_nothing(id)) {
    // Creating over a base would empty it (and, in a shared base, every
    // other board's messages with it).
    throw ToolFailure("cannot create " + id + ": a " + format_name_of(id) +
                      " base holding messages is already there");
  }
  create_base(id, max_messages, keep_days);
  write_out("created " + format_name_of(id) + " base " + id + "\n");
  return 0;
}

}  // namespace morvalen::mbtool
