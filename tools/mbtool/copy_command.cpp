// SPDX-License-Identifier: MIT
// copy: converts a base to another format (or copies it) through the
// formats' engines. Every message that is not deleted is appended whole
// (its header, its control lines, its body and its SEEN-BY/PATH trailer,
// split once by the rule every format shares), and each copy is read back
// and compared with its source, so that whatever the destination format
// could not keep is reported, not silently lost. Reply links are set in a
// second pass, once every message has its key in the destination.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/error_text.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/progress.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Control lines that carry the addresses' zones and points. Every format
// takes the addresses from the header and writes such lines itself where
// it needs them, so they are not copied as lines.
bool is_address_line(const std::string& line) {
  std::string keyword = control_keyword(line);
  return keyword == "INTL" || keyword == "FMPT" || keyword == "TOPT";
}

// "KEYWORD: value", "KEYWORD:value" and "KEYWORD: value " are one line to
// every reader (JAM keeps kludge values without trailing spaces).
std::string normalised_control(const std::string& line) {
  std::string value = control_value(line);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return control_keyword(line) + " " + value;
}

// The lines of a body, at every line end the formats share; trailing empty
// lines do not count.
std::vector<std::string> body_lines(std::string_view body) {
  std::vector<std::string> lines;
  std::string current;
  bool open_line = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<uint8_t>(body[i]);
    if (c == 0x0D && i + 1 < body.size() && body[i + 1] == '\n') continue;  // CR LF is one end
    if (ends_text_line(c)) {
      lines.push_back(std::move(current));
      current.clear();
      open_line = false;
      continue;
    }
    current.push_back(static_cast<char>(c));
    open_line = true;
  }
  if (open_line) lines.push_back(std::move(current));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A message's parts as readers compare them: the control lines without the
// address lines, then the trailer, each normalised; the body's lines.
struct ComparedText {
  std::vector<std::string> control;
  std::vector<std::string> body;
};

ComparedText compared_text(const MessageRecord& message) {
  ComparedText compared;
  const TextParts parts = message.parts();
  for (const std::string& line : parts.control_lines) {
    if (!is_address_line(line)) compared.control.push_back(normalised_control(line));
  }
  for (const std::string& line : parts.trailer) compared.control.push_back(normalised_control(line));
  compared.body = body_lines(parts.body);
  return compared;
}

// What the destination did not keep: per kind, how many messages, and for
// cut texts the longest that remained.
class LossReport {
 public:
  void add(const std::string& what) { ++counts_[what]; }
  void cut(const std::string& field, size_t kept) {
    std::string what = field + ": cut";
    ++counts_[what];
    longest_kept_[what] = std::max(longest_kept_[what], kept);
  }
  bool empty() const { return counts_.empty(); }

  std::string text() const {
    std::string out;
    for (const auto& [what, count] : counts_) {
      out += "  " + what;
      if (auto kept = longest_kept_.find(what); kept != longest_kept_.end()) {
        out += " to at most " + std::to_string(kept->second) + " characters";
      }
      out += " in " + std::to_string(count) + (count == 1 ? " message\n" : " messages\n");
    }
    return out;
  }

 private:
  std::map<std::string, int> counts_;
  std::map<std::string, size_t> longest_kept_;
};

void compare_text_field(const std::string& field, const std::string& source,
                        const std::string& copy, LossReport& losses) {
  if (source == copy) return;
  if (copy.size() < source.size() && source.compare(0, copy.size(), copy) == 0) {
    losses.cut(field, copy.size());
  } else {
    losses.add(field + ": changed");
  }
}

void compare_address(const std::string& which, const NetAddress& source, const NetAddress& copy,
                     LossReport& losses) {
  if (source.zone != copy.zone) losses.add(which + " zone: not kept");
  if (source.net != copy.net) losses.add(which + " net: not kept");
  if (source.node != copy.node) losses.add(which + " node: not kept");
  if (source.point != copy.point) losses.add(which + " point: not kept");
}

// Each line the copy lacks counts under its keyword, so that the report
// says which control lines the destination could not keep.
void compare_control_lines(const std::vector<std::string>& source,
                           const std::vector<std::string>& copy, LossReport& losses) {
  if (source == copy) return;
  std::multiset<std::string> left(copy.begin(), copy.end());
  std::set<std::string> missing;
  for (const std::string& line : source) {
    auto found = left.find(line);
    if (found == left.end()) {
      missing.insert(control_keyword(line));
    } else {
      left.erase(found);
    }
  }
  std::set<std::string> added;
  for (const std::string& line : left) added.insert(control_keyword(line));
  for (const std::string& keyword : missing) {
    losses.add("control line " + keyword + ": " + (added.count(keyword) ? "changed" : "not kept"));
  }
  for (const std::string& keyword : added) {
    if (!missing.count(keyword))
      losses.add("control line " + keyword + ": added by the destination");
  }
  if (missing.empty() && added.empty()) losses.add("control lines: order changed");
}

// Everything but the reply links, which are compared after renumbering.
void compare_message(const MessageRecord& source, const MessageRecord& copy, LossReport& losses) {
  compare_text_field("from", source.from, copy.from, losses);
  compare_text_field("to", source.to, copy.to, losses);
  compare_text_field("subject", source.subject, copy.subject, losses);
  const DateTime& a = source.written;
  const DateTime& b = copy.written;
  if (a.year != b.year || a.month != b.month || a.day != b.day) losses.add("date: changed");
  if (a.hour != b.hour || a.minute != b.minute) {
    losses.add("time: changed");
  } else if (a.second != b.second) {
    losses.add("seconds: not kept");
  }
  compare_address("origin", source.orig, copy.orig, losses);
  compare_address("destination", source.dest, copy.dest, losses);
  if (source.cost != copy.cost) losses.add("cost: not kept");
  for (const AttributeInfo& info : attributes()) {
    if (!info.attribute || source.is(info) == copy.is(info)) continue;
    losses.add(std::string("attribute ") + info.name +
               (source.is(info) ? ": not kept" : ": set by the destination"));
  }
  const ComparedText source_text = compared_text(source);
  const ComparedText copy_text = compared_text(copy);
  compare_control_lines(source_text.control, copy_text.control, losses);
  if (source_text.body != copy_text.body) {
    bool prefix = copy_text.body.size() <= source_text.body.size();
    for (size_t i = 0; prefix && i + 1 < copy_text.body.size(); ++i) {
      prefix = copy_text.body[i] == source_text.body[i];
    }
    if (prefix && !copy_text.body.empty()) {
      const std::string& last = copy_text.body.back();
      prefix = source_text.body[copy_text.body.size() - 1].compare(0, last.size(), last) == 0;
    }
    losses.add(prefix ? "text: cut" : "text: changed");
  }
}

// The whole message as the destination stores it: everything but the
// address lines (the destination writes its own from the header) and the
// reply links (set once every copy has its key).
MessageValue copy_of(const MessageRecord& message) {
  MessageValue value = value_of(message);
  std::erase_if(value.control_lines, is_address_line);
  value.header.reply_to = 0;
  value.header.next_reply = 0;
  return value;
}

struct ReplyLinks {
  MessageKey copy_number;
  MessageKey reply_to;  // source keys
  MessageKey next_reply;
};

// What identifies a message when a killed copy is resumed: the header
// fields every format keeps (names and subject perhaps cut).
struct ResumeKey {
  MessageKey stored_number = 0;
  std::string from, to, subject, date, time;
};

ResumeKey resume_key(const MessageRecord& message) {
  return {message.stored_number, message.from,    message.to,
          message.subject,       message.date,    normalise_time(message.time)};
}

// The destination's field is the source's, or the start of it where the
// destination cuts such fields.
bool kept_as(const std::string& copy, const std::string& source) {
  if (copy == source) return true;
  return !copy.empty() && copy.size() < source.size() && source.compare(0, copy.size(), copy) == 0;
}

bool same_message(const ResumeKey& copy, const ResumeKey& source) {
  return copy.date == source.date && copy.time == source.time && kept_as(copy.from, source.from) &&
         kept_as(copy.to, source.to) && kept_as(copy.subject, source.subject);
}

// A killed copy stored the source's first messages, in order, at the end of
// the destination. The longest run of the destination's last messages that
// matches the source's first ones is taken as stored; the copy goes on
// after it. The longest, so that nothing stored is stored twice; a run
// must match message by message, so that what the destination held before
// the copy is not taken for it.
size_t copied_before(const std::vector<ResumeKey>& dest, const std::vector<ResumeKey>& source) {
  for (size_t k = std::min(dest.size(), source.size()); k > 0; --k) {
    const size_t start = dest.size() - k;
    if (!same_message(dest.back(), source[k - 1])) continue;
    bool all = true;
    for (size_t i = 0; all && i < k; ++i) all = same_message(dest[start + i], source[i]);
    if (all) return k;
  }
  return 0;
}

std::vector<ResumeKey> resume_keys(OpenBase& base) {
  std::vector<ResumeKey> keys;
  for_each_message(base, false, [&](const MessageRecord& message) {
    if (message.deleted) return;
    keys.push_back(resume_key(message));
  });
  return keys;
}

}  // namespace

int run_copy(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{"type"}, {"append", "resume", "quiet"}}));
  args.expect_positionals(2, 2);
  const uint8_t mail_type = mail_type_arg(args.value("type", "local"));
  AreaWords areas(args);
  const std::string source_id = areas.one(args.positionals()[0]).id;
  const std::string dest_id = areas.one(args.positionals()[1]).id;
  require_known_letter(dest_id);
  OpenBase source = OpenBase::existing(source_id, OpenMode::kReadOnly);
  // Only what the source held at the start is copied: an --append copy
  // into a base that the source reads too must not go on for ever.
  const MessageKey last_source = source->highest();
  OpenBase dest = OpenBase::or_create(dest_id);
  if (same_base_files(source_id, dest_id) && same_area_in_files(source.engine(), dest.engine())) {
    throw ToolFailure(dest_id + " is the same base as " + source_id +
                      " (the same files); copy a base into another one");
  }
  dest->set_area_kind(static_cast<AreaKind>(mail_type));
  const bool resume = args.has_flag("resume");
  if (!args.has_flag("append") && !resume) {
    std::unique_ptr<Cursor> first = dest->cursor();
    first->seek(1);
    if (first->valid()) {
      throw ToolFailure(dest_id + " already holds messages; give --append to add to them");
    }
  }

  std::map<MessageKey, MessageKey> copy_number_of;  // source key -> destination's
  std::vector<ReplyLinks> links;
  int64_t copied = 0, skipped = 0, unreadable = 0;
  // With --resume, the source's first messages that a killed copy already
  // stored are matched to the destination's, not stored again.
  std::vector<ResumeKey> already;
  size_t resumed = 0;
  if (resume) {
    std::vector<ResumeKey> dest_keys = resume_keys(dest);
    std::vector<ResumeKey> source_keys = resume_keys(source);
    resumed = copied_before(dest_keys, source_keys);
    already.assign(dest_keys.end() - static_cast<std::ptrdiff_t>(resumed), dest_keys.end());
  }
  size_t seen = 0;
  Progress progress(args.has_flag("quiet"));
  progress.start("copying", source->count());
  for_each_message(
      source, true,
      [&](const MessageRecord& stored) {
        if (stored.deleted) {
          ++skipped;
          return;
        }
        MessageRecord message = stored;
        complete_addresses(message);
        if (seen < resumed) {
          const MessageKey number = already[seen++].stored_number;
          copy_number_of[message.stored_number] = number;
          if (message.reply_to != 0 || message.next_reply != 0) {
            links.push_back({number, message.reply_to, message.next_reply});
          }
          return;
        }
        MessageKey number = 0;
        if (Status appended = dest->append(copy_of(message), &number); !appended.ok()) {
          progress.finish();
          throw ToolFailure("cannot store message " + std::to_string(message.number) + " in " +
                            dest_id + " (after " + std::to_string(copied) +
                            " copied): " + dest.describe(appended));
        }
        copy_number_of[message.stored_number] = number;
        ++copied;
        progress.step(copied + skipped);
        if (message.reply_to != 0 || message.next_reply != 0) {
          links.push_back({number, message.reply_to, message.next_reply});
        }
      },
      last_source);
  progress.finish();

  // Reply links name messages by key; the destination keys its own.
  int64_t dangling = 0;
  auto renumber = [&](MessageKey source_key, bool count) -> MessageKey {
    if (source_key == 0) return 0;
    auto found = copy_number_of.find(source_key);
    if (found == copy_number_of.end()) {
      if (count) ++dangling;
      return 0;
    }
    return found->second;
  };
  for (const ReplyLinks& link : links) {
    HeaderChange change;
    change.reply_to = renumber(link.reply_to, true);
    change.next_reply = renumber(link.next_reply, true);
    // A link the destination did not keep shows in the comparison below.
    (void)dest->update(link.copy_number, change);
  }
  dest.close();

  // The copies are compared with their sources through a base opened
  // afresh, so that only what the destination's files hold counts, not
  // what the writing engine still remembers.
  LossReport losses;
  OpenBase check = OpenBase::existing(dest_id, OpenMode::kReadOnly);
  std::unique_ptr<Cursor> copy_cursor = check->cursor();
  progress.start("verifying", copied);
  int64_t verified = 0;
  for_each_message(
      source, true,
      [&](const MessageRecord& stored) {
        if (stored.deleted) return;
        progress.step(++verified);
        auto found = copy_number_of.find(stored.stored_number);
        if (found != copy_number_of.end()) copy_cursor->seek(found->second);
        if (found == copy_number_of.end() || !copy_cursor->valid() ||
            copy_cursor->header().key != found->second) {
          ++unreadable;
          return;
        }
        MessageRecord message = stored;
        complete_addresses(message);
        MessageRecord copy = read_record(*copy_cursor, check.rules(), true);
        complete_addresses(copy);
        compare_message(message, copy, losses);
        if (copy.reply_to != renumber(message.reply_to, false) ||
            copy.next_reply != renumber(message.next_reply, false)) {
          losses.add("reply links: not kept");
        }
      },
      last_source);
  progress.finish();
  copy_cursor.reset();
  check.close();
  source.close();

  std::string out =
      "copied " + std::to_string(copied) + " messages from " + source_id + " to " + dest_id + "\n";
  if (resume) {
    out += "resumed after " + std::to_string(resumed) + " messages that " + dest_id +
           " already held\n";
  }
  if (skipped != 0) out += "skipped " + std::to_string(skipped) + " deleted messages\n";
  if (dangling != 0) {
    out += std::to_string(dangling) +
           " reply links named messages that were not copied; they "
           "are 0 in the copy\n";
  }
  if (losses.empty() && unreadable == 0) {
    out += "the destination kept every field of every message\n";
  } else if (!losses.empty()) {
    out += "not kept by the destination:\n" + losses.text();
  }
  write_out(out);
  if (unreadable != 0) {
    throw ToolFailure(std::to_string(unreadable) + " copies in " + dest_id +
                      " could not be read back, so what they kept is not known");
  }
  return 0;
}

}  // namespace morvalen::mbtool
