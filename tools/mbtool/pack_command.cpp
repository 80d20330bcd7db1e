// SPDX-License-Identifier: MIT
// mbtool pack: the format's own packer, found in the format catalog.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "tools/common/area_turns.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/pack_summary.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Packs areas, or just closes up their message numbers, with the packer the catalog holds for each
// format. run_pack takes one word, which may stand for several areas, and prints what
// pack_and_describe returns; purge uses that function too. run_renumber takes many words, resolves
// them all first and then calls the packer itself with `renumber` set. Both ways hold a
// TurnRequest while the packer runs and turn its failure into a ToolFailure with the reason from
// the report.
std::string count_of(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The progress of a long pack on the terminal, as copy shows it.
void show_progress(int64_t done, int64_t total) {
  // Short packs and output that goes to a pipe or file get no frames.
  if (total < 1000 || !isatty(2)) return;
  if (done == total) {
    // The last call overwrites the frame with 40 blanks and returns to column one, so the result
    // starts on a clean line.
    std::fprintf(stderr, "\r%40s\r", "");
  } else {
    std::fprintf(stderr, "\rpacking %lld/%lld", static_cast<long long>(done),
                 static_cast<long long>(total));
  }
  std::fflush(stderr);
}

}  // namespace

std::string pack_and_describe(const MessageFormat& format, const std::string& id,
                              const PackOptions& options) {
  // The format must have a packer; callers test pack_base for null before they come here.
  PackReport report;
  {
    // A notifier run on the area lets the pack in between two mails.
    common::TurnRequest turn(id);
    if (!format.pack_base(area_path_of(id), options, &report)) {
      throw ToolFailure("cannot pack " + id + ": " + report.failure);
    }
  }
  std::string out;
  if (report.nothing_to_do) {
    out = "already packed: " + count_of(report.live_messages, "message", "messages") + ", " +
          std::to_string(report.bytes_before) + " bytes\n";
  } else {
    // With 5 messages kept, 1 dropped and 900 bytes shrunk to 700 this builds "kept 5 messages,
    // dropped 1 deleted message; 900 bytes became 700". The middle clauses appear just when their
    // counts are above zero.
    out = std::string(options.dry_run ? "would keep " : "kept ") +
          count_of(report.live_messages, "message", "messages");
    if (report.dropped_messages > 0) {
      out += std::string(options.dry_run ? ", drop " : ", dropped ") +
             count_of(report.dropped_messages, "deleted message", "deleted messages");
    }
    if (report.reindexed_messages > 0) {
      out += std::string(options.dry_run ? ", index again " : ", indexed again ") +
             count_of(report.reindexed_messages, "message the index had lost",
                      "messages the index had lost");
    }
    out += "; " + std::to_string(report.bytes_before) + " bytes " +
           (options.dry_run ? "would become " : "became ") + std::to_string(report.bytes_after) +
           "\n";
  }
  // Printed for an area already packed as well; unless the report says renumbered, the format's
  // own wording about its numbers is used.
  out += std::string("message numbers: ") + (report.renumbered ? "closed up" : format.pack_numbers) +
         "\n";
  return out;
}

int run_pack(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"dry-run", "renumber"}}));
  args.expect_positionals(1, 1);
  PackOptions options;
  options.dry_run = args.has_flag("dry-run");
  options.renumber = args.has_flag("renumber");
  // A dry run gets no callback and so draws no progress.
  if (!options.dry_run) {
    options.progress = [](int64_t done, int64_t total) { show_progress(done, total); };
  }
  AreaWords areas(args);
  return for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    const std::string& id = area.id;
    // Must come before the lookup, whose pointer is used below without a null test.
    require_known_letter(id);
    const MessageFormat* format = format_of_area(id);
    if (format->pack_base == nullptr) {
      throw ToolFailure(std::string("pack is not available for ") + format->name + " bases yet");
    }
    if (!format->base_present(area_path_of(id))) throw ToolFailure("no base at " + id);
    const std::string out = pack_and_describe(*format, id, options);
    write_out(several ? area_heading(area) + out : out);
  });
}

}  // namespace morvalen::mbtool

namespace morvalen::mbtool {

int run_renumber(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"dry-run"}}));
  // There cannot be more positionals than words, so this upper bound sets no real limit.
  args.expect_positionals(1, words.size());
  AreaWords areas(args);
  std::vector<NamedArea> named;
  // Every word is resolved and every letter checked before the first base is touched, so a wrong
  // letter in the last word stops the command with nothing renumbered.
  for (const std::string& word : args.positionals()) {
    for (NamedArea& area : areas.resolve(word)) {
      // A tag without a base is reported on standard error and skipped; it does not change the
      // return value.
      if (area.id.empty()) {
        std::fprintf(stderr, "mbtool: %s passed over: %s\n", area.tag.c_str(), area.no_base_reason().c_str());
        continue;
      }
      require_known_letter(area.id);
      named.push_back(std::move(area));
    }
  }
  PackOptions options;
  options.renumber = true;
  options.dry_run = args.has_flag("dry-run");
  for (const NamedArea& area : named) {
    const std::string& id = area.id;
    const MessageFormat& format = *format_of_area(id);
    // These two checks run area by area, so when one throws, the areas before it have already been
    // handled and printed.
    if (format.pack_base == nullptr) {
      throw ToolFailure(std::string("renumber is not available for ") + format.name + " bases");
    }
    if (!format.base_present(area_path_of(id))) throw ToolFailure("no base at " + id);
    PackReport report;
    common::TurnRequest turn(id);
    if (!format.pack_base(area_path_of(id), options, &report)) {
      throw ToolFailure("cannot renumber " + id + ": " + report.failure);
    }
    // A changed area reads "renumbered 12 messages", or "would renumber" in a dry run; one without
    // gaps gets the same "closed up already" wording in both.
    write_out(area.label() + ": " +
              (report.renumbered ? (options.dry_run ? "would renumber " : "renumbered ")
                                 : std::string("numbers closed up already: ")) +
              std::to_string(report.live_messages) + (report.live_messages == 1 ? " message\n" : " messages\n"));
  }
  return 0;
}

}  // namespace morvalen::mbtool
