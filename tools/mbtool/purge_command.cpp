// SPDX-License-Identifier: MIT
// mbtool purge: deletes the oldest messages beyond a count, or those older
// than some days, through the format's engine under its base lock, then
// packs with the format's packer.
#include <memory>
#include <set>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/date_time.h"
#include "platform/platform.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/message_record.h"
#include "tools/mbtool/pack_summary.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// The day number of a date written; -1 when the message is not dated.
int64_t day_of(const DateTime& written) {
  if (written.year == 0 || written.month < 1 || written.month > 12 || written.day < 1) return -1;
  return days_from_civil(written.year, written.month, written.day);
}

struct LiveMessage {
  MessageKey key;
  int64_t day;  // -1: unknown; never purged by age
  std::string header;  // what tells it from a message that takes its key later
};

// The header fields that name a message, whatever number it has.
std::string header_of(const Header& h) {
  return h.from + '\0' + h.to + '\0' + h.subject + '\0' + month_day_year_text(h.written) + '\0' +
         hour_minute_text(h.written);
}

// The option overrides the limit kept in the base, also with 0, which switches that limit off.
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

// Purges one area, with `limits`; what was done, for people.
std::string purge_area(const std::string& id, const PurgeLimits& limits, const ParsedArgs& args) {
  const MessageFormat& format = *format_of_area(id);
  const bool dry_run = args.has_flag("dry-run");

  platform::LocalTime now = platform::local_now();
  std::vector<LiveMessage> live;
  std::vector<LiveMessage> chosen;
  size_t deleted = 0;
  {
    OpenBase base = OpenBase::existing(id, dry_run ? OpenMode::kReadOnly : OpenMode::kReadWrite);
    // Choosing and deleting under the base lock: a pack or another writer
    // in between would change what the keys name.
    if (!dry_run) {
      if (Status locked = base->lock(); !locked.ok()) {
        throw ToolFailure("another program holds the base lock of " + id + "; try again");
      }
    }
    std::unique_ptr<Cursor> cursor = base->cursor();
    for (cursor->seek(1); cursor->valid(); cursor->next()) {
      const Header& header = cursor->header();
      if (!live.empty() && header.key <= live.back().key) break;  // a damaged base going round
      if (!header.deleted) live.push_back({header.key, day_of(header.written), header_of(header)});
    }
    chosen = choose(live, limits, days_from_civil(now.year, now.month, now.day));
    deleted = chosen.size();
    if (!dry_run) {
      for (const LiveMessage& message : chosen) {
        // Other programs share the base: a chosen message may have gone
        // meanwhile, and in a format whose numbers move or are given again
        // (a *.MSG directory renumbered, its highest number freed) another
        // message may stand under its key now. That one was not chosen.
        cursor->seek(message.key);
        if (!cursor->valid() || cursor->header().key != message.key || cursor->header().deleted ||
            header_of(cursor->header()) != message.header || !base->remove(message.key).ok()) {
          --deleted;
        }
      }
      (void)base->unlock();
    }
    base.close();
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
  return out;
}

}  // namespace

int run_purge(const Words& words) {
  ParsedArgs args =
      ParsedArgs::parse(words, with_area_options({{"max-messages", "keep-days"}, {"no-pack", "dry-run"}}));
  args.expect_positionals(1, 1);
  AreaWords areas(args);
  return for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    const std::string& id = area.id;
    require_known_letter(id);
    const MessageFormat& format = *format_of_area(id);
    if (!format.base_present(area_path_of(id))) throw ToolFailure("no base at " + id);
    // The limits the base keeps (Squish), those the configuration gives the
    // area, then the options: each later one wins where it says anything.
    PurgeLimits limits;
    if (format.purge_limits != nullptr && !format.purge_limits(area_path_of(id), &limits)) {
      throw ToolFailure("cannot read the purge limits kept in " + id);
    }
    if (area.entry != nullptr) {
      if (area.entry->purge.max_messages != 0) limits.max_messages = area.entry->purge.max_messages;
      if (area.entry->purge.keep_days != 0) limits.keep_days = area.entry->purge.keep_days;
    }
    limits.max_messages = limit_arg(args, "max-messages", limits.max_messages);
    limits.keep_days = limit_arg(args, "keep-days", limits.keep_days);
    if (limits.max_messages == 0 && limits.keep_days == 0) {
      if (several) {
        write_out(area.tag + ": no purge limits (the configuration, the base and the options give none); left alone\n");
        return;
      }
      throw UsageError("purge needs --max-messages or --keep-days (neither the configuration nor the base keeps limits)");
    }
    const std::string out = purge_area(id, limits, args);
    write_out(several ? area_heading(area) + out : out);
  });
}

}  // namespace morvalen::mbtool
