// SPDX-License-Identifier: MIT
// mbtool link: reply chains rebuilt from the MSGID and REPLY control lines
// (or, with --by-subject, from "Re:" subjects), written as updates of the
// reply-to and next-reply fields by key, which each format's engine
// stores its own way.
#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

struct Linkable {
  MessageKey number = 0;  // the key, the number reply links hold
  std::string msgid, reply, subject;
  bool is_reply_subject = false;
  MessageKey reply_to = 0, next_reply = 0;
};

// A subject without its "Re:" prefixes ("Re:", "RE:", "Re^2:"), trimmed,
// in lower case; `had_prefix` tells whether there was one.
std::string thread_subject(const std::string& subject, bool* had_prefix) {
  std::string rest = subject;
  *had_prefix = false;
  for (;;) {
    size_t start = rest.find_first_not_of(' ');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    if (rest.size() < 3 || std::tolower(static_cast<unsigned char>(rest[0])) != 'r' ||
        std::tolower(static_cast<unsigned char>(rest[1])) != 'e') {
      break;
    }
    size_t colon = 2;
    if (rest[colon] == '^') {
      while (colon + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[colon + 1]))) {
        ++colon;
      }
      ++colon;
    }
    if (colon >= rest.size() || rest[colon] != ':') break;
    rest = rest.substr(colon + 1);
    *had_prefix = true;
  }
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  std::transform(rest.begin(), rest.end(), rest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return rest;
}

std::vector<Linkable> read_linkables(OpenBase& base) {
  std::vector<Linkable> found;
  for_each_message(base, true, [&](const MessageRecord& message) {
    if (message.deleted) return;
    Linkable item;
    item.number = message.stored_number;
    item.reply_to = message.reply_to;
    item.next_reply = message.next_reply;
    item.subject = thread_subject(message.subject, &item.is_reply_subject);
    for (const std::string& line : message.control_lines) {
      std::string keyword = control_keyword(line);
      if (keyword == "MSGID" && item.msgid.empty()) item.msgid = control_value(line);
      if (keyword == "REPLY" && item.reply.empty()) item.reply = control_value(line);
    }
    found.push_back(item);
  });
  return found;
}

// The parent of each message that has one: by REPLY naming another's
// MSGID, else (by subject) the first earlier message of the same subject.
std::map<MessageKey, MessageKey> find_parents(const std::vector<Linkable>& items, bool by_subject) {
  std::map<std::string, MessageKey> by_msgid;
  std::map<std::string, MessageKey> first_of_subject;
  for (const Linkable& item : items) {
    if (!item.msgid.empty()) by_msgid.emplace(item.msgid, item.number);
  }
  std::map<MessageKey, MessageKey> parents;
  for (const Linkable& item : items) {
    auto parent = item.reply.empty() ? by_msgid.end() : by_msgid.find(item.reply);
    if (parent != by_msgid.end() && parent->second != item.number) {
      parents[item.number] = parent->second;
    } else if (by_subject && item.is_reply_subject && !item.subject.empty()) {
      auto first = first_of_subject.find(item.subject);
      if (first != first_of_subject.end()) parents[item.number] = first->second;
    }
    if (!item.subject.empty()) first_of_subject.emplace(item.subject, item.number);
  }
  return parents;
}

// Links the replies of one area and says how many.
std::string link_area(const std::string& id, bool by_subject) {
  OpenBase base = OpenBase::existing(id, OpenMode::kReadWrite);
  std::vector<Linkable> items = read_linkables(base);
  std::map<MessageKey, MessageKey> parents = find_parents(items, by_subject);
  // Each parent's next-reply field names its first reply.
  std::map<MessageKey, MessageKey> first_reply;
  for (const auto& [child, parent] : parents) first_reply.emplace(parent, child);

  int64_t rewritten = 0;
  for (const Linkable& item : items) {
    auto parent = parents.find(item.number);
    auto reply = first_reply.find(item.number);
    const MessageKey reply_to = parent != parents.end() ? parent->second : item.reply_to;
    const MessageKey next_reply = reply != first_reply.end() ? reply->second : item.next_reply;
    if (reply_to == item.reply_to && next_reply == item.next_reply) continue;
    HeaderChange change;
    change.reply_to = reply_to;
    change.next_reply = next_reply;
    if (Status updated = base->update(item.number, change); !updated.ok()) {
      throw ToolFailure(updated.code() == StatusCode::kNotFound
                            ? "message " + std::to_string(item.number) + " went while linking"
                            : "cannot link message " + std::to_string(item.number) + ": " +
                                  base.describe(updated));
    }
    ++rewritten;
  }
  base.close();
  return std::to_string(parents.size()) + (parents.size() == 1 ? " reply" : " replies") + " linked in " +
         std::to_string(first_reply.size()) + (first_reply.size() == 1 ? " chain" : " chains") + "; " +
         std::to_string(rewritten) + (rewritten == 1 ? " header" : " headers") + " rewritten\n";
}

}  // namespace

int run_link(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"by-subject"}}));
  args.expect_positionals(1, 1);
  AreaWords areas(args);
  return for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    const std::string said = link_area(area.id, args.has_flag("by-subject"));
    write_out(several ? area.tag + ": " + said : said);
  });
}

}  // namespace morvalen::mbtool
