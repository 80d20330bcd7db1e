// SPDX-License-Identifier: MIT
// mbtool purge: deletes the oldest messages beyond a count, or those older
// than some days, through MessageBase, then packs with the format's packer.
#include <set>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/pack_summary.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Days since 1 January 1970 of a Gregorian date.
int64_t day_number(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The day of a MM-DD-YY date text (years 80 to 99 are 1980 to 1999, the
// others 2000 to 2079); -1 when the text is no date.
int64_t day_of_date_text(const std::string& text) {
  int month = 0, day = 0, year = 0;
  if (text.size() != 8 || std::sscanf(text.c_str(), "%2d-%2d-%2d", &month, &day, &year) != 3 ||
      month < 1 || month > 12 || day < 1 || day > 31) {
    return -1;
  }
  return day_number(year < 80 ? 2000 + year : 1900 + year, month, day);
}

struct LiveMessage {
  int32_t stored_number;
  int64_t day;  // -1: unknown; never purged by age
  std::string header;  // what tells it from a message that takes its number later
};

// The header fields that name a message, whatever number it has.
std::string header_of(const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& date, const std::string& time) {
  return from + '\0' + to + '\0' + subject + '\0' + date + '\0' + time;
}

uint32_t limit_arg(const ParsedArgs& args, const char* name, uint32_t fallback) {
  if (!args.has(name)) return fallback;
  int32_t value = parse_int_arg(args.value(name), std::string("--") + name);
  if (value < 0) throw UsageError(std::string("--") + name + " must not be negative");
  return static_cast<uint32_t>(value);
}

// The messages to delete, oldest first: beyond the newest max_messages,
// and those written more than keep_days days before `today`; the first
// skip_first messages never.
std::vector<LiveMessage> choose(const std::vector<LiveMessage>& live, const PurgeLimits& limits,
                                int64_t today) {
  std::vector<LiveMessage> chosen;
  const size_t excess = limits.max_messages > 0 && live.size() > limits.max_messages
                            ? live.size() - limits.max_messages
                            : 0;
  for (size_t i = limits.skip_first; i < live.size(); ++i) {
    bool beyond_count = i < limits.skip_first + excess;
    bool too_old = limits.keep_days > 0 && live[i].day >= 0 &&
                   live[i].day < today - static_cast<int64_t>(limits.keep_days);
    if (beyond_count || too_old) chosen.push_back(live[i]);
  }
  return chosen;
}

}  // namespace

int run_purge(const Words& words) {
  ParsedArgs args =
      ParsedArgs::parse(words, {{"max-messages", "keep-days"}, {"no-pack", "dry-run"}});
  args.expect_positionals(1, 1);
  const std::string& id = args.positionals()[0];
  require_known_letter(id);
  const MessageFormat& format = *format_of_area(id);
  if (!format.base_present(area_path_of(id))) throw ToolFailure("no base at " + id);
  PurgeLimits limits;
  if (format.purge_limits != nullptr && !format.purge_limits(area_path_of(id), &limits)) {
    throw ToolFailure("cannot read the purge limits kept in " + id);
  }
  limits.max_messages = limit_arg(args, "max-messages", limits.max_messages);
  limits.keep_days = limit_arg(args, "keep-days", limits.keep_days);
  if (limits.max_messages == 0 && limits.keep_days == 0) {
    throw UsageError("purge needs --max-messages or --keep-days (the base keeps no limits)");
  }
  const bool dry_run = args.has_flag("dry-run");

  platform::LocalTime now = platform::local_now();
  std::vector<LiveMessage> live;
  std::vector<LiveMessage> chosen;
  size_t deleted = 0;
  {
    OpenArea area = OpenArea::existing(id);
    // Choosing and deleting under the base lock where the format has one: a
    // pack or another writer in between would change what the numbers name.
    const bool lock = format.base_lock && !dry_run;
    if (lock && !area->lock_base()) {
      throw ToolFailure("another program holds the base lock of " + id + "; try again");
    }
    for_each_message(area.base(), false, [&live](const MessageRecord& message) {
      if (!message.is("deleted")) {
        live.push_back({message.stored_number, day_of_date_text(message.date),
                        header_of(message.from, message.to, message.subject, message.date,
                                  message.time)});
      }
    });
    chosen = choose(live, limits, day_number(now.year, now.month, now.day));
    deleted = chosen.size();
    if (!dry_run) {
      MessageBase& base = area.base();
      for (const LiveMessage& message : chosen) {
        // Other programs share the base: a chosen message may have gone
        // meanwhile, and in a format whose numbers move or are given again
        // (a *.MSG directory renumbered, its highest number freed) another
        // message may stand under its number now. That one was not chosen.
        if (!seek_stored_number(base, message.stored_number) || base.is_deleted() ||
            header_of(base.get_from(), base.get_to(), base.get_subject(), base.get_date(),
                      base.get_time()) != message.header) {
          --deleted;
          continue;
        }
        base.delete_message();
      }
    }
    if (lock) area->unlock_base();
    area.close();
  }
  std::string out = std::string(dry_run ? "would delete " : "deleted ") +
                    std::to_string(deleted) + " of " + std::to_string(live.size()) +
                    " messages (at most " + std::to_string(limits.max_messages) + " kept, " +
                    std::to_string(limits.keep_days) + " days, the first " +
                    std::to_string(limits.skip_first) + " never; 0 = no limit)\n";
  if (args.has_flag("no-pack")) {
    out += "not packed (--no-pack)\n";
  } else if (format.pack_base == nullptr) {
    out += std::string("not packed: pack is not available for ") + format.name + " bases yet\n";
  } else if (dry_run) {
    out += "would then pack\n";
  } else {
    out += pack_and_describe(format, id, PackOptions{});
  }
  write_out(out);
  return 0;
}

}  // namespace morvalen::mbtool
