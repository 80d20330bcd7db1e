// SPDX-License-Identifier: MIT
// copy: converts a base to another format (or copies it) through the
// interface alone. Every message that is not deleted is built anew in the
// destination; each one is read back at once and compared with its source,
// so that whatever the destination format could not keep is reported, not
// silently lost. Reply links are renumbered in a second pass, once every
// message has its number in the destination.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/error_text.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/progress.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Control lines that carry the addresses' zones and points. Every format
// takes the addresses through the setters and writes such lines itself
// where it needs them, so they are not copied as lines.
bool is_address_line(const std::string& line) {
  std::string keyword = control_keyword(line);
  return keyword == "INTL" || keyword == "FMPT" || keyword == "TOPT";
}

// A message's control lines and text lines as FTS mail holds them, so that
// formats that keep control lines apart (JAM) and formats that keep them in
// the text compare alike. SEEN-BY lines count as control lines here, as
// JAM keeps them with the others.
struct TextParts {
  std::vector<std::string> control;  // without address lines, kludges first
  std::vector<std::string> body;     // trailing empty lines dropped
};

// Kludges first, then SEEN-BY, PATH and Via, each group in its order.
int control_group(const std::string& line) {
  const std::string keyword = control_keyword(line);
  if (keyword == "SEEN-BY") return 1;
  if (keyword == "PATH") return 2;
  if (keyword == "Via") return 3;
  return 0;
}

// "KEYWORD: value", "KEYWORD:value" and "KEYWORD: value " are one line to
// every reader (JAM keeps kludge values without trailing spaces).
std::string normalised_control(const std::string& line) {
  std::string value = control_value(line);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return control_keyword(line) + " " + value;
}

TextParts text_parts(const MessageRecord& message) {
  TextParts parts;
  for (const std::string& line : message.header_control_lines) {
    if (!is_address_line(line)) parts.control.push_back(normalised_control(line));
  }
  for (const TextLine& line : split_text(message.text)) {
    if (line.is_control()) {
      if (!is_address_line(line.text))
        parts.control.push_back(normalised_control(line.text.substr(1)));
    } else if (is_seen_by(line.text)) {
      parts.control.push_back(normalised_control(line.text));
    } else {
      parts.body.push_back(line.text);
    }
  }
  std::stable_sort(parts.control.begin(), parts.control.end(),
                   [](const std::string& a, const std::string& b) {
                     return control_group(a) < control_group(b);
                   });
  while (!parts.body.empty() && parts.body.back().empty()) parts.body.pop_back();
  return parts;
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
  if (source.date != copy.date) losses.add("date: changed");
  if (normalise_time(source.time) != normalise_time(copy.time)) losses.add("time: changed");
  compare_address("origin", source.orig, copy.orig, losses);
  compare_address("destination", source.dest, copy.dest, losses);
  if (source.cost != copy.cost) losses.add("cost: not kept");
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (attributes()[i].set == nullptr || source.attribute[i] == copy.attribute[i]) continue;
    losses.add(std::string("attribute ") + attributes()[i].name +
               (source.attribute[i] ? ": not kept" : ": set by the destination"));
  }
  TextParts source_text = text_parts(source);
  TextParts copy_text = text_parts(copy);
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

// Builds `message` as a new message of `base`.
uint16_t write_copy(MessageBase& base, const MessageRecord& message, uint8_t mail_type) {
  base.start_new_message();
  base.set_mail_type(mail_type);
  base.set_dest_address(message.dest);
  base.set_orig_address(message.orig);
  base.set_from(message.from);
  base.set_to(message.to);
  base.set_subject(message.subject);
  base.set_date(message.date);
  // The time whole, seconds and all, for the formats that keep them.
  base.set_time(message.time);
  base.set_cost(message.cost);
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (attributes()[i].set != nullptr) (base.*attributes()[i].set)(message.attribute[i]);
  }
  // Every control line goes through put_kludge, which stores it where the
  // destination keeps control lines: subfields of their own in JAM, lines
  // of the text elsewhere. Those the source keeps apart from its text
  // stand where FTS mail has them, kludges before the text, SEEN-BY, PATH
  // and Via after it.
  std::vector<std::string> trailing;
  for (const std::string& line : message.header_control_lines) {
    if (is_address_line(line)) continue;
    if (is_trailing_control(line)) {
      trailing.push_back(line);
    } else {
      base.put_kludge(control_line_in_text(line));
    }
  }
  std::vector<TextLine> lines = split_text(message.text);
  // A last line without its CR stays without one.
  size_t last = message.text.find_last_not_of(std::string("\n\0", 2));
  bool ends_open = last != std::string::npos && message.text[last] != '\r';
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i].text;
    if (lines[i].is_control()) {
      if (!is_address_line(line)) base.put_kludge(line);
    } else if (is_seen_by(line)) {
      base.put_kludge(line);
    } else if (i + 1 == lines.size() && ends_open) {
      base.put_string(line);
    } else {
      base.put_line(line);
    }
  }
  for (const std::string& line : trailing) base.put_kludge(control_line_in_text(line));
  return base.write_message();
}

struct ReplyLinks {
  int32_t copy_number;
  int32_t reply_to;  // source numbers
  int32_t next_reply;
};

// What identifies a message when a killed copy is resumed: the header
// fields every format keeps (names and subject perhaps cut).
struct ResumeKey {
  int32_t stored_number = 0;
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

std::vector<ResumeKey> resume_keys(MessageBase& base, bool skip_deleted) {
  std::vector<ResumeKey> keys;
  for_each_message(base, false, [&](const MessageRecord& message) {
    if (skip_deleted && message.is("deleted")) return;
    keys.push_back(resume_key(message));
  });
  return keys;
}

}  // namespace

int run_copy(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, {{"type"}, {"append", "resume", "quiet"}});
  args.expect_positionals(2, 2);
  const uint8_t mail_type = mail_type_arg(args.value("type", "local"));
  const std::string& source_id = args.positionals()[0];
  const std::string& dest_id = args.positionals()[1];
  require_known_letter(dest_id);
  OpenArea source = OpenArea::existing(source_id);
  // Only what the source held at the start is copied: an --append copy
  // into a base that the source reads too must not go on for ever.
  const int32_t last_source = source->get_highest_number();
  OpenArea dest = OpenArea::or_create(dest_id);
  if (same_base_files(source_id, dest_id) && same_area_in_files(source.base(), dest.base())) {
    throw ToolFailure(dest_id + " is the same base as " + source_id +
                      " (the same files); copy a base into another one");
  }
  const bool resume = args.has_flag("resume");
  if (!args.has_flag("append") && !resume) {
    dest->seek_first(1);
    if (dest->seek_found()) {
      throw ToolFailure(dest_id + " already holds messages; give --append to add to them");
    }
  }

  std::map<int32_t, int32_t> copy_number_of;  // source stored number -> destination's
  std::vector<ReplyLinks> links;
  int32_t copied = 0, skipped = 0, unreadable = 0;
  // With --resume, the source's first messages that a killed copy already
  // stored are matched to the destination's, not stored again.
  std::vector<ResumeKey> already;
  size_t resumed = 0;
  if (resume) {
    std::vector<ResumeKey> dest_keys = resume_keys(dest.base(), true);
    std::vector<ResumeKey> source_keys = resume_keys(source.base(), true);
    resumed = copied_before(dest_keys, source_keys);
    already.assign(dest_keys.end() - static_cast<std::ptrdiff_t>(resumed), dest_keys.end());
  }
  size_t seen = 0;
  Progress progress(args.has_flag("quiet"));
  progress.start("copying", source->count_messages());
  for_each_message(
      source.base(), true,
      [&](const MessageRecord& stored) {
        MessageRecord message = stored;
        complete_addresses(message);
        if (message.is("deleted")) {
          ++skipped;
          return;
        }
        if (seen < resumed) {
          const int32_t number = already[seen++].stored_number;
          copy_number_of[message.stored_number] = number;
          if (message.reply_to != 0 || message.next_reply != 0) {
            links.push_back({number, message.reply_to, message.next_reply});
          }
          return;
        }
        if (uint16_t error = write_copy(dest.base(), message, mail_type); error != 0) {
          progress.finish();
          throw ToolFailure("cannot store message " + std::to_string(message.number) + " in " +
                            dest_id + " (after " + std::to_string(copied) +
                            " copied): " + describe_error(dest_id, error));
        }
        int32_t number = dest->get_highest_number();
        copy_number_of[message.stored_number] = number;
        ++copied;
        progress.step(int64_t{copied} + skipped);
        if (message.reply_to != 0 || message.next_reply != 0) {
          links.push_back({number, message.reply_to, message.next_reply});
        }
      },
      last_source);
  progress.finish();

  // Reply links name messages by number; the destination numbers its own.
  int32_t dangling = 0;
  auto renumber = [&](int32_t source_number, bool count) -> int32_t {
    if (source_number == 0) return 0;
    auto found = copy_number_of.find(source_number);
    if (found == copy_number_of.end()) {
      if (count) ++dangling;
      return 0;
    }
    return found->second;
  };
  for (const ReplyLinks& link : links) {
    int32_t reply_to = renumber(link.reply_to, true);
    int32_t next_reply = renumber(link.next_reply, true);
    if (!seek_stored_number(dest.base(), link.copy_number)) continue;
    dest->set_reply_to(reply_to);
    dest->set_next_reply(next_reply);
    dest->rewrite_header();
  }
  dest.close();

  // The copies are compared with their sources through a fresh object, so
  // that only what the destination's files hold counts, not what the
  // writing object still remembers.
  LossReport losses;
  OpenArea check = OpenArea::existing(dest_id);
  progress.start("verifying", copied);
  int64_t verified = 0;
  for_each_message(
      source.base(), true,
      [&](const MessageRecord& stored) {
        if (stored.is("deleted")) return;
        progress.step(++verified);
        auto found = copy_number_of.find(stored.stored_number);
        if (found == copy_number_of.end() || !seek_stored_number(check.base(), found->second)) {
          ++unreadable;
          return;
        }
        MessageRecord message = stored;
        complete_addresses(message);
        MessageRecord copy = read_current_message(check.base(), true);
        complete_addresses(copy);
        compare_message(message, copy, losses);
        if (copy.reply_to != renumber(message.reply_to, false) ||
            copy.next_reply != renumber(message.next_reply, false)) {
          losses.add("reply links: not kept");
        }
      },
      last_source);
  progress.finish();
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
