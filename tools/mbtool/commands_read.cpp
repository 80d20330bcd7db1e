// SPDX-License-Identifier: MIT
// The commands that only look: list, read, search, info, export, check.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "platform/platform.h"
#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/area_words.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/commands.h"
#include "tools/mbtool/mbox_writer.h"
#include "tools/mbtool/message_output.h"
#include "tools/mbtool/progress.h"
#include "tools/mbtool/text_charset.h"
#include "tools/mbtool/tool_context.h"

namespace morvalen::mbtool {

int run_list(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{"from", "charset"}, {"json", "raw", "utf8"}}));
  args.expect_positionals(1, 1);
  int32_t from = args.has("from") ? parse_int_arg(args.value("from"), "--from") : 1;
  bool json = args.has_flag("json");
  if (args.has_flag("utf8") && args.has_flag("raw")) throw UsageError("give --raw or --utf8, not both");
  // JSON lines are for programs: decoded only when asked for.
  const bool utf8 = args.has_flag("utf8") || (!json && !args.has_flag("raw") && decodes_by_default());
  MessageDecoder decoder(charset_arg(args));
  AreaWords areas(args);
  const int code = for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    OpenBase base = OpenBase::existing(area.id, OpenMode::kReadOnly);
    if (several && !json) write_out(area_heading(area));
    const std::string tag = several ? area.tag : std::string();
    // --from counts in the numbers list shows, which may differ from the
    // stored ones (Squish shows positions). The control lines that JSON
    // holds and that name a message's charset come with the text.
    for_each_message(base, json || utf8, [&](const MessageRecord& message) {
      if (message.deleted || message.number < from) return;
      if (!utf8) {
        write_out(json ? json_line(message, true, false, {}, tag) : list_line(message));
        return;
      }
      const Charset charset = decoder.charset_of(message);
      const MessageRecord decoded = decoder.to_utf8(message, charset);
      write_out(json ? json_line(decoded, true, false, charset.iconv_name, tag) : list_line(decoded, true));
    });
    base.close();
  });
  decoder.report();
  return code;
}

int run_read(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{"charset"}, {"raw", "utf8"}}));
  args.expect_positionals(2, 2);
  int32_t number = parse_int_arg(args.positionals()[1], "message number");
  if (args.has_flag("utf8") && args.has_flag("raw")) throw UsageError("give --raw or --utf8, not both");
  const bool utf8 = args.has_flag("utf8") || (!args.has_flag("raw") && decodes_by_default());
  MessageDecoder decoder(charset_arg(args));
  OpenBase base = OpenBase::existing(AreaWords(args).one(args.positionals()[0]).id, OpenMode::kReadOnly);
  const std::optional<MessageKey> key = key_of_number(base.engine(), number);
  std::unique_ptr<Cursor> cursor = base->cursor();
  if (key) cursor->seek(*key);
  if (!key || !cursor->valid() || cursor->header().key != *key) {
    throw ToolFailure("no message " + std::to_string(number) + " in " + base.id());
  }
  MessageRecord message = read_record(*cursor, base.rules(), true);
  if (args.has_flag("raw")) {
    write_out(message.text);
  } else if (utf8) {
    write_out(read_view(decoder.to_utf8(message, decoder.charset_of(message)), true));
  } else {
    write_out(read_view(message));
  }
  base.close();
  decoder.report();
  return 0;
}

namespace {

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

int run_search(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"json"}}));
  args.expect_positionals(2, 3);
  const std::string& name = args.positionals()[1];
  std::string handle = args.positionals().size() > 2 ? args.positionals()[2] : name;
  const bool json = args.has_flag("json");
  AreaWords areas(args);
  return for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    OpenBase base = OpenBase::existing(area.id, OpenMode::kReadOnly);
    // The format's own index of addressees where it has one (its walk
    // stands on the first match); else every header is looked at.
    std::unique_ptr<Cursor> found = base->addressed_to(name, handle);
    const bool indexed = found != nullptr;
    if (!indexed) {
      found = base->cursor();
      found->seek(1);
    }
    std::string out;
    // A damaged base must not keep the search going round forever.
    std::set<MessageKey> seen;
    for (; found->valid(); found->next()) {
      const Header& header = found->header();
      if (!seen.insert(header.key).second) break;
      if (!indexed && (header.deleted || header.attributes.has(Attribute::received) ||
                       !(same_name(header.to, name) || same_name(header.to, handle)))) {
        continue;
      }
      MessageRecord message = read_record(*found, base.rules(), false);
      out += json ? json_line(message, false, false, {}, several ? area.tag : std::string()) : list_line(message);
    }
    if (several && !json && !out.empty()) out = area_heading(area) + out;
    write_out(out);
    base.close();
  });
}

int run_info(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({}));
  args.expect_positionals(1, 1);
  AreaWords areas(args);
  bool first = true;
  return for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    const std::string& id = area.id;
    OpenBase base = OpenBase::existing(id, OpenMode::kReadOnly);
    std::string out;
    if (several) {
      out += std::string(first ? "" : "\n") + "Area:           " + area.tag + "\n";
      out += "Identifier:     " + id + "\n";
      first = false;
    }
    out += "Format:         " + format_name_of(id) + "\n";
    out += "Messages:       " + std::to_string(base->count()) + "\n";
    out += "Highest number: " + std::to_string(base->highest()) + "\n";
    if (base->board() != 0) {
      out += "Board:          " + std::to_string(base->board()) + "\n";
    }
    base.close();
    out += "Base header:\n";
    for (const auto& [label, value] : open_base_files(id)->describe()) {
      out += "  " + label + ": " + value + "\n";
    }
    write_out(out);
  });
}

namespace {

// One message as export writes it, appended to `out`. Byte-exact unless
// `utf8`: the mbox then names the message's charset, JSON strings carry the
// bytes.
void export_message(OutBuffer& out, const MessageRecord& message, bool mbox, bool utf8,
                    MessageDecoder& decoder, const std::string& area_tag) {
  if (!mbox && !utf8) {
    append_json_line(out, message, true, true, {}, area_tag);
    return;
  }
  const Charset charset = decoder.charset_of(message);
  if (!utf8) {
    out.append(mbox_entry(message, charset.mime_name));
    return;
  }
  const MessageRecord decoded = decoder.to_utf8(message, charset);
  if (mbox) {
    out.append(mbox_entry(decoded, "UTF-8"));
  } else {
    append_json_line(out, decoded, true, true, charset.iconv_name, area_tag);
  }
}

}  // namespace

int run_export(const Words& words) {
  ParsedArgs args =
      ParsedArgs::parse(words, with_area_options({{"format", "charset"}, {"utf8", "quiet"}}));
  args.expect_positionals(1, 1);
  std::string format = args.value("format", "mbox");
  if (format != "mbox" && format != "json") {
    throw UsageError("--format must be mbox or json, not \"" + format + "\"");
  }
  MessageDecoder decoder(charset_arg(args));
  const bool utf8 = args.has_flag("utf8");
  AreaWords areas(args);
  const int code = for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    OpenBase base = OpenBase::existing(area.id, OpenMode::kReadOnly);
    const std::string tag = several ? area.tag : std::string();
    Progress progress(args.has_flag("quiet"));
    progress.start("exporting", base->count());
    int64_t done = 0;
    // The output goes in pieces of about a MiB, not a write per message.
    OutBuffer out;
    for_each_message(base, true, [&](const MessageRecord& message) {
      if (!message.deleted) export_message(out, message, format == "mbox", utf8, decoder, tag);
      if (out.size() >= (1u << 20)) {
        write_out(out.view());
        out.clear();
      }
      progress.step(++done);
    });
    write_out(out.view());
    progress.finish();
    base.close();
  });
  decoder.report();
  return code;
}

namespace {

// The progress of a check: the bytes of the base's files read so far, of
// the sizes of the files it opened. Rereads of a window may count a byte
// twice, so the count stops at the total.
class CheckProgress : public SurveyObserver {
 public:
  explicit CheckProgress(bool quiet) : progress_(quiet) {
    progress_.start("checking", 0, "KiB");
    set_survey_observer(this);
  }
  ~CheckProgress() override {
    set_survey_observer(nullptr);
    progress_.finish();
  }
  void file_loaded(uint64_t size) override {
    total_ += size;
    progress_.set_total(kib(total_));
  }
  void window_read(uint64_t bytes) override {
    read_ = std::min(total_, read_ + bytes);
    progress_.step(kib(read_));
  }

 private:
  static int64_t kib(uint64_t bytes) { return static_cast<int64_t>(bytes / 1024); }
  Progress progress_;
  uint64_t total_ = 0;
  uint64_t read_ = 0;
};

// A check finding with its paths as the system names them: the formats
// keep a base's files DOS-style inside ("AREA1\\MSGH007.BBS", "msg\\3.msg"),
// which people cannot paste into a shell. Each word holding a backslash is
// such a path (its ":" or "," after it kept) and is given as the file
// system spells it.
std::string system_spelling(const std::string& line) {
  std::string out;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    std::string word = line.substr(start, end - start);
    if (word.find('\\') != std::string::npos) {
      std::string after;
      while (!word.empty() && std::string_view(":,;)").find(word.back()) != std::string_view::npos) {
        after.insert(after.begin(), word.back());
        word.pop_back();
      }
      word = platform::resolve_path(word);
      while (word.size() > 1 && word.back() == '/') word.pop_back();  // a directory, named as ls names it
      word += after;
    }
    out += word;
    if (end < line.size()) out += ' ';
    start = end + 1;
  }
  return out;
}

}  // namespace

int run_check(const Words& words) {
  ParsedArgs args = ParsedArgs::parse(words, with_area_options({{}, {"quiet"}}));
  args.expect_positionals(1, 1);
  AreaWords areas(args);
  bool failed = false;
  const int code = for_each_area(areas, args.positionals()[0], [&](const NamedArea& area, bool several) {
    const std::string& id = area.id;
    require_known_letter(id);
    // Read-only: the base is not opened through its format, which would
    // create missing files or take locks.
    Findings findings;
    {
      CheckProgress progress(args.has_flag("quiet"));
      open_base_files(id)->check(findings);
    }
    std::string out;
    for (const std::string& problem : findings.problems()) out += system_spelling(problem) + "\n";
    for (const std::string& warning : findings.warnings()) out += "warning: " + system_spelling(warning) + "\n";
    size_t count = findings.problems().size();
    if (several) out += area.tag + ": ";
    out += count == 0 ? "no problems found"
                      : std::to_string(count) + (count == 1 ? " problem" : " problems") + " found";
    // Warnings name no damage: they leave the exit code alone.
    size_t warnings = findings.warnings().size();
    if (warnings > 0) {
      out += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    }
    write_out(out + "\n");
    failed = failed || count != 0;
  });
  return failed ? 1 : code;
}

}  // namespace morvalen::mbtool
