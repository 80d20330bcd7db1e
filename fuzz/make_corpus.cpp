// SPDX-License-Identifier: MIT
// Writes the seed corpus: a few small, valid bases per format, made with the
// library itself and packed in the fuzz input layout (fuzz_input.h).
//   make_corpus OUTPUT_DIR   ->   OUTPUT_DIR/<format>/seed-N
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/areas/area.h"
#include "platform/platform.h"
#include "tests/support/area_formats.h"

namespace morvalen::fuzz {
namespace {

namespace fs = std::filesystem;
using testing::AreaFormat;

// Builds each seed by running one builder function on a fresh, empty base in a temporary
// directory, then packing that base's files into a single output file. The builders fill the base
// through store(), which turns a Letter into one netmail message, and delete_nth(); write_seed()
// owns the directory and the open base around them. main() runs every builder for every available
// format.
struct Letter {
  std::string from, to, subject, text;
  bool received = false;
  bool deleted = false;
  NetAddress orig{2, 250, 1, 0};
  NetAddress dest{2, 250, 7, 0};
};

// Every message gets the same date, time and MSGID, so a seed with several messages holds
// duplicate MSGIDs.
void store(MessageBase& base, const Letter& letter) {
  base.start_new_message();
  base.set_mail_type(kMailNet);
  base.set_from(letter.from);
  base.set_to(letter.to);
  base.set_subject(letter.subject);
  base.set_date("06-15-96");
  base.set_time("08:07");
  base.set_local(true);
  base.set_private(true);
  base.set_received(letter.received);
  base.set_reply_to(0);
  base.set_orig_address(letter.orig);
  base.set_dest_address(letter.dest);
  base.put_kludge("\x01MSGID: 2:250/1 1234abcd");
  base.put_string(letter.text);
  base.write_message();
}

// Deletes the message at position `index` of a walk from the first one.
void delete_nth(MessageBase& base, int index) {
  // `index` counts from zero; if the walk ends before reaching it, nothing is deleted.
  base.seek_first(1);
  for (int i = 0; i < index && base.seek_found(); ++i) base.seek_next();
  if (!base.seek_found()) return;
  base.read_header();
  base.delete_message();
}

// The list is built once and shared by all formats; a builder's position in it becomes the N of
// seed-N.
const std::vector<std::function<void(MessageBase&)>>& seed_builders() {
  static const std::vector<std::function<void(MessageBase&)>> builders = {
      [](MessageBase&) {},  // an empty base
      [](MessageBase& base) {
        store(base, {"Anna Sender", "Sysop", "Hello", "REPLY-TO: anna@example.org\r\rShort.\r"});
      },
      [](MessageBase& base) {
        std::string paragraph;
        // Gives one 200-byte run without a CR: ten words of 6 bytes and twenty of 7, spaces
        // included.
        for (int i = 0; i < 30; ++i) paragraph += "word" + std::to_string(i) + " ";
        store(base, {"Bert", "Sysop", "Wrapped", "FROM: bert@example.org\r\r" + paragraph + "\r"});
        store(base, {"Carl", "sysop", "CR LF and soft ends",
                     "line one\r\nline\x8Dtwo\r\n\x01" "PATH: 250/1\r", true});
        store(base, {"Dora", "Someone Else", "To be deleted", "gone\r"});
        // The two flags are spelled out only because the addresses come after them in Letter:
        // 2:250/1.4 writes to 1:100/2.5.
        store(base, {"Emil", "Sysop", "Point mail", "from a point\r", false, false,
                     NetAddress{2, 250, 1, 4}, NetAddress{1, 100, 2, 5}});
        // Counting from zero, Bert is 0 and Carl 1, so 2 is Dora's message.
        delete_nth(base, 2);
        base.set_last_read(0, 2);
        // Asked for after the delete, so the number is the highest as the base then stands.
        base.set_last_read(1, base.get_highest_number());
      },
      [](MessageBase& base) {
        std::string text;
        // Line lengths grow from 0 to 59, which makes 1770 x's and 60 CRs, 1830 bytes in all.
        for (int i = 0; i < 60; ++i) text += std::string(static_cast<size_t>(i % 90), 'x') + "\r";
        store(base, {"Fritz", "Sysop", "Long text", text});
      },
  };
  return builders;
}

// Keeps a missing file (nullopt) apart from an empty one (an empty string).
std::optional<std::string> read_file_if_present(const std::string& path) {
  std::string resolved = platform::resolve_path(path);
  if (!fs::is_regular_file(resolved)) return std::nullopt;
  std::ifstream in(resolved, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_seed(const AreaFormat& format, const std::function<void(MessageBase&)>& build,
                const std::string& output) {
  std::string pattern = (fs::temp_directory_path() / "morvalen-seed-XXXXXX").string();
  // mkdtemp() writes the final name over the X's in `pattern`, so the path is copied only
  // afterwards. On failure there is no directory to remove yet.
  if (mkdtemp(pattern.data()) == nullptr) return false;
  const std::string directory = pattern;
  bool ok = testing::create_empty_base(format, directory) == 0;
  AreaHandle area;
  if (ok && open_area(format.area_id(directory), area)) {
    build(*area);
    // The base is closed before its files are read, so the seed is not taken from a base still in
    // use.
    close_area(area);
    std::vector<std::optional<std::string>> files;
    for (const std::string& name : format.files) {
      // A missing file still takes its slot, which keeps `files` in step with format.files.
      files.push_back(read_file_if_present(directory + "/" + name));
    }
    std::ofstream out(output, std::ios::binary);
    std::string packed = join_input(files);
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  } else {
    ok = false;
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a failed cleanup leaves the result as it was.
  fs::remove_all(directory, ignored);
  return ok;
}

}  // namespace
}  // namespace morvalen::fuzz

int main(int argc, char** argv) {
  using namespace morvalen;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUTPUT_DIR\n");
    return 2;
  }
  int failures = 0;
  for (const testing::AreaFormat& format : testing::area_formats()) {
    // A format that is not available is skipped without counting as a failure.
    if (!testing::format_available(format)) continue;
    std::string directory = std::string(argv[1]) + "/" + format.name;
    std::filesystem::create_directories(directory);
    const auto& builders = fuzz::seed_builders();
    for (size_t i = 0; i < builders.size(); ++i) {
      std::string output = directory + "/seed-" + std::to_string(i);
      // One failed seed does not stop the others; it only turns the exit status to 1.
      if (!fuzz::write_seed(format, builders[i], output)) {
        std::fprintf(stderr, "make_corpus: %s seed %zu failed\n", format.name, i);
        ++failures;
      }
    }
    std::printf("%s: %zu seeds\n", format.name, builders.size());
  }
  return failures == 0 ? 0 : 1;
}
