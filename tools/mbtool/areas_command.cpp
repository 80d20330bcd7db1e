// SPDX-License-Identifier: MIT
// mbtool areas: the areas of the tosser's configuration, each with its
// format, area identifier and message count, as a table or as JSON lines.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/json_writer.h"
#include "tools/mbtool/message_output.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {
namespace {

// Lists the configured areas that match a mask, with the message count of each. run_areas() loads
// the catalogue, builds one AreaRow for each match by opening its base, and only then formats the
// rows as a table or as JSON lines and writes them in one piece. A base that cannot be opened
// costs its row only the count: the reason goes to standard error and the command still returns 0.
struct AreaRow {
  const CatalogueEntry* entry;
  std::optional<int64_t> messages;  // none: no base here, or it cannot be opened
};

// The message count of the area's base, opened read-only; none (and why,
// on standard error) when it cannot be opened.
std::optional<int64_t> messages_in(const CatalogueEntry& entry) {
  if (!entry.has_base()) return std::nullopt;
  try {
    OpenBase base = OpenBase::existing(entry.area_id, OpenMode::kReadOnly);
    const int64_t count = base->count();
    base.close();
    return count;
  } catch (const ToolFailure& failure) {
    std::fprintf(stderr, "mbtool: %s: %s\n", entry.tag.c_str(), failure.what());
    return std::nullopt;
  }
}

std::string padded(const std::string& text, size_t width) {
  // The size test also guards the subtraction, which is unsigned and would wrap to a huge length
  // for text wider than the column.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string table(const std::vector<AreaRow>& rows) {
  const std::vector<std::string> titles = {"TAG", "FORMAT", "IDENTIFIER", "MESSAGES"};
  std::vector<std::vector<std::string>> cells;
  for (const AreaRow& row : rows) {
    const CatalogueEntry& e = *row.entry;
    // In the last column "?" marks a base that could not be opened, and "-" an area that has none.
    cells.push_back({visible_text(e.tag, false, false), visible_text(e.format_name, false, false),
                     e.has_base() ? visible_text(e.area_id, false, false) : "-",
                     row.messages ? std::to_string(*row.messages) : e.has_base() ? "?" : "-"});
  }
  std::vector<size_t> widths;
  // Widths start from the titles, then grow to the longest cell: with "RU.LINUX" as the longest
  // tag, the first column is 8 wide and "TAG" gets 5 spaces of padding plus the 2 between columns.
  for (const std::string& title : titles) widths.push_back(title.size());
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  auto row_text = [&](const std::vector<std::string>& line) {
    std::string text;
    // Stops before the last cell, which is added unpadded so that lines carry no trailing spaces.
    for (size_t i = 0; i + 1 < line.size(); ++i) text += padded(line[i], widths[i]) + "  ";
    return text + line.back() + "\n";
  };
  std::string out = row_text(titles);
  for (const auto& line : cells) out += row_text(line);
  return out;
}

std::string json_lines(const std::vector<AreaRow>& rows) {
  std::string out;
  for (const AreaRow& row : rows) {
    const CatalogueEntry& e = *row.entry;
    JsonObject json;
    json.add("tag", e.tag).add("kind", area_kind_name(e.kind)).add("format", e.format_name);
    if (e.has_base()) {
      json.add("area_id", e.area_id);
    } else {
      json.add_raw("area_id", "null");
    }
    if (row.messages) {
      json.add("messages", *row.messages);
    } else {
      json.add_raw("messages", "null");
    }
    json.add("description", e.description);
    if (!e.has_base()) json.add("no_base", e.no_base_reason());
    json.add("defined_at", e.defined_at.text());
    out += json.str();
    out += '\n';
  }
  return out;
}

}  // namespace

int run_areas(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"json"}}));
  args.expect_positionals(0, 1);
  AreaWords areas(args);
  // The catalogue belongs to `areas` and the rows keep pointers to its entries, so `areas` must
  // outlive them.
  const AreaCatalogue& catalogue = areas.catalogue();
  const std::string mask = args.positionals().empty() ? "*" : args.positionals()[0];
  std::vector<AreaRow> rows;
  // The word goes straight to match(), not through resolve(), so it is never tried as an area
  // identifier.
  for (const CatalogueEntry* entry : catalogue.match(mask)) rows.push_back({entry, messages_in(*entry)});
  // Without an argument an empty result is no error: the table is then just its titles, and the
  // JSON output is empty.
  if (rows.empty() && !args.positionals().empty()) {
    std::string failure = "no area of ";
    failure += catalogue.config_path();
    failure += " matches \"";
    failure += mask;
    failure += '"';
    throw ToolFailure(failure);
  }
  write_out(args.has_flag("json") ? json_lines(rows) : table(rows));
  return 0;
}

}  // namespace morvalen::mbtool
