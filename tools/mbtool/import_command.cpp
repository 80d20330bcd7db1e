// SPDX-License-Identifier: MIT
// mbtool import: Internet mail from an mbox file into a base, the reverse
// of export --format mbox.
#include <fstream>
#include <iterator>
#include <sstream>

#include "msgbase/core/charset.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/net_address.h"
#include "platform/platform.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/mbox_reader.h"
#include "tools/mbtool/text_charset.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Control lines a base makes from the header itself (zones and points)
// or that import writes anew (CHRS): not taken from X-FTN- headers.
bool made_by_the_base(const std::string& keyword) {
  // The match is exact and case-sensitive: keyword "INTL" is dropped, while "Intl" would be
  // carried over as a control line.
  return keyword == "INTL" || keyword == "FMPT" || keyword == "TOPT" || keyword == "CHRS" ||
         keyword == "CHARSET" || keyword == "CODEPAGE";
}

// Keywords whose lines have no colon after them.
bool written_without_colon(const std::string& keyword) { return keyword == "Via"; }

// The text part of a message: the body itself, or the first text/plain
// part of a multipart one, with that part's headers.
void text_part(const MboxMessage& message, std::string* content_type, std::string* encoding,
               std::string* body) {
  *content_type = message.header("Content-Type");
  *encoding = message.header("Content-Transfer-Encoding");
  *body = message.body;
  // The outputs already hold the whole message's headers and body, so a return here, or a loop
  // that finds no plain text, leaves those in place.
  std::string boundary = header_parameter(*content_type, "boundary");
  if (boundary.empty() || content_type->compare(0, 10, "multipart/") != 0) return;
  // split_mbox reads messages that follow a "From " line, so putting one in front of a part lets
  // the same parser separate the part's headers from its body.
  std::string wrapped = "From import\n";
  for (size_t at = message.body.find("--" + boundary); at != std::string::npos;) {
    size_t start = message.body.find('\n', at);
    if (start == std::string::npos) break;
    // The search starts at the newline ending the delimiter line, and the length keeps the part's
    // last newline: with start 10 and end 25, the 15 bytes from 11 to 25 are taken.
    size_t end = message.body.find("\n--" + boundary, start);
    std::string part = message.body.substr(start + 1, end == std::string::npos ? std::string::npos
                                                                               : end - start);
    std::vector<MboxMessage> parsed = split_mbox(wrapped + part);
    if (!parsed.empty()) {
      std::string type = parsed[0].header("Content-Type");
      // A part without a Content-Type counts as plain text, which is the MIME default.
      if (type.empty() || type.compare(0, 10, "text/plain") == 0) {
        *content_type = type;
        *encoding = parsed[0].header("Content-Transfer-Encoding");
        *body = parsed[0].body;
        return;
      }
    }
    // Moves to the dashes of the next delimiter, just past the newline that was matched; without a
    // next delimiter, npos ends the loop.
    at = end == std::string::npos ? end : end + 1;
  }
}

// One message in the form the base wants, with date and time still as text; run_import parses them
// and moves the strings into a Message.
struct Imported {
  std::string from, to, subject, date, time;
  NetAddress orig, dest;
  std::vector<std::string> control_lines;
  std::string text;  // CR line ends
};

// The remainder keeps the result to two digits, so a year of 2024 gives "24" and a month of 3
// gives "03".
std::string two(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value % 100);
  return buffer;
}

// Adds to `unmappable` rather than setting it, so one counter can run across headers, bodies and
// all messages of a file.
Imported convert(const MboxMessage& message, const Charset& area, size_t* unmappable) {
  Imported out;
  std::string content_type, encoding, body;
  text_part(message, &content_type, &encoding, &body);
  std::string source_name = header_parameter(content_type, "charset");
  Charset source;
  // `source` is usable only when this is true. With no charset named, or an unknown one, the body
  // bytes stay as they came and no CHRS line is written.
  const bool recode = !source_name.empty() && find_charset(source_name, &source);
  auto header_text = [&](const std::string& value) {
    // "=?" opens an encoded word, which names its own charset, so such a header is decoded even
    // when the body's charset is missing or unknown.
    if (!recode && value.find("=?") == std::string::npos) return value;  // bytes as they came
    std::string text = decode_header_value(value, recode ? source_name : std::string());
    Recoded recoded = encode_from_utf8(text, area);
    *unmappable += recoded.unmappable;
    return recoded.text;
  };
  parse_mailbox(header_text(message.header("From")), &out.from, &out.orig);
  parse_mailbox(header_text(message.header("To")), &out.to, &out.dest);
  out.subject = header_text(message.header("Subject"));
  // Without a readable Date header the current local time is used, in month-day-year order: month
  // 3, day 5, year 2024 at 9:07 become "03-05-24" and "09:07".
  if (!parse_rfc5322_date(message.header("Date"), &out.date, &out.time)) {
    platform::LocalTime now = platform::local_now();
    out.date = two(now.month) + "-" + two(now.day) + "-" + two(now.year);
    out.time = two(now.hour) + ":" + two(now.minute);
  }
  // These record whether the X-FTN- headers supplied the identifiers. If they did, the Internet
  // ones are ignored below, so a message gets no second MSGID or REPLY from them.
  bool have_msgid = false, have_reply = false;
  for (const auto& [name, value] : message.headers) {
    // A name that is just "X-FTN-" is skipped too, so the keyword is never empty.
    if (name.size() <= 6 || name.compare(0, 6, "X-FTN-") != 0) continue;
    std::string keyword = name.substr(6);
    if (made_by_the_base(keyword)) continue;
    have_msgid = have_msgid || keyword == "MSGID";
    have_reply = have_reply || keyword == "REPLY";
    // X-FTN-PID with value "x" gives "PID: x", but X-FTN-Via gives "Via x".
    out.control_lines.push_back(keyword + (written_without_colon(keyword) ? " " : ": ") +
                                header_text(value));
  }
  if (!have_msgid && !message.header("Message-ID").empty()) {
    out.control_lines.push_back("MSGID: " + msgid_from_message_id(message.header("Message-ID")));
  }
  if (!have_reply && !message.header("In-Reply-To").empty()) {
    out.control_lines.push_back("REPLY: " + msgid_from_message_id(message.header("In-Reply-To")));
  }
  // The transfer encoding has to come off first, because the charset describes the decoded bytes.
  std::string bytes = decode_body(body, encoding);
  if (recode) {
    Recoded recoded = encode_from_utf8(decode_to_utf8(bytes, source).text, area);
    *unmappable += recoded.unmappable;
    bytes = recoded.text;
    // Written only after recoding, since only then is the text known to be in the area's charset.
    // It goes in front of the lines gathered above.
    out.control_lines.insert(out.control_lines.begin(),
                             "CHRS: " + area.chrs_name + " " + std::to_string(area.chrs_level));
  }
  // CR LF and a bare LF both become one CR, and a lone CR stays: "a\r\nb\n" turns into "a\rb\r".
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.text += bytes[i] == '\n' ? '\r' : bytes[i];
  }
  // Ends an unfinished last line; an empty text stays empty.
  if (!out.text.empty() && out.text.back() != '\r') out.text += '\r';
  return out;
}

}  // namespace

// The whole file is read and converted before the area is opened, so a bad option or an unreadable
// file ends the command with the base untouched, and no conversion work is done while the writer
// holds the lock.
int run_import(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{"format", "type", "charset"}, {}}));
  args.expect_positionals(2, 2);
  if (args.value("format") != "mbox") throw UsageError("import needs --format mbox");
  const uint8_t type = mail_type_arg(args.value("type", "local"));
  const Charset area_charset = charset_arg(args);
  const std::string& file = args.positionals()[1];
  // Binary mode keeps the CR LF pairs and other bytes as they are in the file; convert() handles
  // line ends itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolFailure("cannot read " + file);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<MboxMessage> messages = split_mbox(contents);

  std::vector<Message> converted;
  size_t unmappable = 0;
  for (const MboxMessage& message : messages) {
    Imported mail = convert(message, area_charset, &unmappable);
    Message stored;
    stored.from = std::move(mail.from);
    stored.to = std::move(mail.to);
    stored.subject = std::move(mail.subject);
    stored.orig = mail.orig;
    stored.dest = mail.dest;
    // An unreadable date leaves the year 0: the message is dated now.
    if (!parse_date_text(mail.date, &stored.written) || !parse_time_text(mail.time, &stored.written)) {
      // Clears both halves, as the date may already have been filled in when the time fails to
      // parse.
      stored.written = DateTime{};
    }
    stored.control_lines = std::move(mail.control_lines);
    stored.text = std::move(mail.text);
    converted.push_back(std::move(stored));
  }

  OpenArea area = OpenArea::existing(AreaWords(args).one(args.positionals()[0]).id, Access::read_write);
  area->set_mail_type(static_cast<MailType>(type));
  // Every message under one hold of the base lock.
  Result<Writer> writer = area->writer();
  if (!writer) {
    throw ToolFailure("cannot store messages in " + area.id() + ": " + writer.error().describe());
  }
  int64_t imported = 0;
  for (const Message& message : converted) {
    // A failure throws before commit() is reached. `imported` counts the messages already taken,
    // so adding 1 gives the position in the file of the one that failed.
    if (Result<void> taken = writer->append(message); !taken) {
      throw ToolFailure("cannot store message " + std::to_string(imported + 1) + " in " + area.id() +
                        ": " + taken.error().describe());
    }
    ++imported;
  }
  Result<std::vector<int64_t>> keys = writer->commit();
  if (!keys) {
    throw ToolFailure("cannot store the messages in " + area.id() + ": " + keys.error().describe());
  }
  area.close();
  std::string out = "imported " + std::to_string(imported) +
                    (imported == 1 ? " message" : " messages") + " into " + area.id() + "\n";
  // The count covers headers as well as bodies, over all messages in the file.
  if (unmappable > 0) {
    out += std::to_string(unmappable) + " characters have no counterpart in " +
           area_charset.chrs_name + " and became \"?\"\n";
  }
  write_out(out);
  return 0;
}

}  // namespace morvalen::mbtool
