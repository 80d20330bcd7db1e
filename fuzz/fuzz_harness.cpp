// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_input.h"
#include "msgbase/areas/area.h"

namespace morvalen::fuzz {
namespace {

namespace fs = std::filesystem;

// One directory per process, emptied before every input and removed at
// exit. The name is never destroyed, so the exit handler can still use it.
const std::string& work_directory() {
  static const std::string* path = [] {
    std::string pattern = (fs::temp_directory_path() / "morvalen-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    auto* kept = new std::string(pattern);
    std::atexit([] { std::error_code ignored; fs::remove_all(work_directory(), ignored); });
    return kept;
  }();
  return *path;
}

void lay_out_files(const testing::AreaFormat& format, const std::string& directory,
                   const uint8_t* data, size_t size) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry, ignored);
  for (const std::string& dir : format.directories(directory)) fs::create_directories(dir);
  auto files = split_input(data, size, format.files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    std::ofstream out(directory + "/" + format.files[i], std::ios::binary);
    out.write(files[i]->data(), static_cast<std::streamsize>(files[i]->size()));
  }
}

// Every getter of the current message's header; the results are thrown
// away, what counts is that each can be asked.
void read_every_field(MessageBase& base) {
  NetAddress address;
  (void)base.get_from();
  (void)base.get_to();
  (void)base.get_subject();
  (void)base.get_cost();
  (void)base.get_date();
  (void)base.get_time();
  (void)base.get_reply_to();
  (void)base.get_next_reply();
  (void)base.get_stored_number();
  (void)base.get_message_number();
  base.get_orig_address(address);
  base.get_dest_address(address);
  (void)base.is_local();
  (void)base.is_crash();
  (void)base.is_kill_sent();
  (void)base.is_sent();
  (void)base.is_file_attach();
  (void)base.is_receipt_request();
  (void)base.is_audit_request();
  (void)base.is_receipt();
  (void)base.is_file_request();
  (void)base.is_received();
  (void)base.is_private();
  (void)base.is_deleted();
  (void)base.is_echoed();
}

void read_text(MessageBase& base) {
  base.start_text();
  int32_t start = base.get_text_position();
  for (int lines = 0; lines < kMaxLinesPerText && !base.end_of_text(); ++lines) {
    (void)base.get_line(78);
    (void)base.line_was_wrapped();
  }
  // Back to the start, a few characters one at a time, then the rest by
  // the block (a bounded number of blocks: a damaged text may be huge).
  base.set_text_position(start);
  for (int i = 0; i < 16 && !base.end_of_text(); ++i) (void)base.get_char();
  uint8_t block[700];
  for (int blocks = 0; blocks < 64 && base.get_text_block(block, sizeof block) == sizeof block; ++blocks) {
  }
}

// The notifier's walk, with its updates on the first messages.
void walk(MessageBase& base) {
  base.seek_first(1);
  for (int visited = 0; visited < kMaxMessagesWalked && base.seek_found(); ++visited) {
    base.read_header();
    read_every_field(base);
    int32_t location = base.get_location();
    read_text(base);
    if (visited < 3) {
      base.set_received(true);
      base.set_private(visited == 0);
      base.rewrite_header();
    }
    if (visited == 1) base.delete_message();
    base.set_location(location);
    base.seek_next();
  }
  base.seek_first(base.get_highest_number());
  for (int steps = 0; steps < 4 && base.seek_found(); ++steps) base.seek_prior();
}

void search(MessageBase& base) {
  base.search_to_first("Sysop", "sysop");
  for (int steps = 0; steps < kMaxSearchSteps && base.search_to_found(); ++steps) {
    base.read_header();
    read_every_field(base);
    base.search_to_next();
  }
}

void touch_last_read(MessageBase& base) {
  for (int32_t user : {0, 1, 7}) (void)base.get_last_read(user);
  base.set_last_read(1, base.get_highest_number());
  (void)base.get_last_read(1);
}

void store_one(MessageBase& base) {
  base.start_new_message();
  base.set_mail_type(kMailNet);
  base.set_from("Fuzz Sender");
  base.set_to("Sysop");
  base.set_subject("After the damage");
  base.set_date("12-22-26");
  base.set_time("15:30");
  base.set_orig_address(NetAddress{2, 250, 1, 0});
  base.set_dest_address(NetAddress{2, 250, 2, 3});
  base.put_kludge("\x01MSGID: 2:250/1 00000001");
  base.put_line("A line after whatever the base held before.");
  (void)base.write_message();
}

}  // namespace

// The base-wide lock around a rewrite, as a caller that updates several
// messages at once takes it.
void update_under_lock(MessageBase& base) {
  if (!base.lock_base()) return;
  base.seek_first(1);
  if (base.seek_found()) {
    base.read_header();
    base.set_sent(true);
    base.rewrite_header();
  }
  base.unlock_base();
}

void run_one_input(const testing::AreaFormat& format, const uint8_t* data, size_t size) {
  const std::string& directory = work_directory();
  lay_out_files(format, directory, data, size);
  const std::string area_id = format.area_id(directory);
  AreaHandle area;
  if (!open_area(area_id, area)) return;
  MessageBase& base = *area;
  (void)base.count_messages();
  (void)base.get_highest_number();
  (void)base.get_sub_area();
  walk(base);
  search(base);
  touch_last_read(base);
  update_under_lock(base);
  store_one(base);
  close_area(area);
  // Whatever the updates made of the damaged base must read as safely.
  if (!open_area(area_id, area)) return;
  walk(*area);
  close_area(area);
}

}  // namespace morvalen::fuzz
