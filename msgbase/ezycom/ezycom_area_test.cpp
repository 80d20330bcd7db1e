// SPDX-License-Identifier: MIT
// The Ezycom format through the area opener: opening by AreaId, the reading
// protocol of the notifier, and two processes writing one area at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "msgbase/areas/area.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::get16;
using ezycom::testing::get32;
using ezycom::testing::get_prefixed;
using morvalen::testing::read_bytes;
using morvalen::testing::read_text;

TEST(EzycomArea, OpensThroughTheAreaOpenerWithEitherLetterCase) {
  AreaFixture fixture;
  for (std::string id : {fixture.area_id(7), "e" + fixture.area_id(7).substr(1)}) {
    AreaHandle handle;
    ASSERT_TRUE(open_area(id, handle)) << id;
    ASSERT_TRUE(handle);
    EXPECT_NE(dynamic_cast<EzycomBase*>(handle.get()), nullptr);
    EXPECT_EQ(handle->get_sub_area(), 7);
    EXPECT_TRUE(close_area(handle));
  }
  EXPECT_TRUE(std::filesystem::exists(fixture.area_file("msgh007.bbs")));

  AreaHandle handle;
  EXPECT_FALSE(open_area("e1025" + fixture.base(), handle));
  EXPECT_FALSE(handle);
  EXPECT_FALSE(open_area("e0101" + fixture.base(), handle));  // no AREA2 directory
}

// The notifier's road over three consecutive messages: every message is
// visited, every line (the last included) delivered, and each ends up
// received and deleted.
TEST(EzycomArea, TheReadingProtocolVisitsEveryMessageAndLine) {
  AreaFixture fixture;
  {
    AreaHandle writer;
    ASSERT_TRUE(open_area("e0007" + fixture.base(), writer));
    const std::vector<std::vector<std::string>> bodies = {
        {"REPLY-TO: joe@example.org", "", "First body line", "Last line of one"},
        {"FROM: ann@example.org", "", std::string(70, 'a') + " " + std::string(20, 'b')},
        {"", "Only line of three"},
    };
    for (const auto& body : bodies) {
      writer->start_new_message();
      writer->set_to("Sysop");
      writer->set_from("Gateway");
      writer->set_date("01-05-96");
      writer->set_time("09:07");
      for (size_t i = 0; i < body.size(); ++i) {
        // The last line goes in without its CR; writing adds it.
        if (i + 1 < body.size()) writer->put_line(body[i]); else writer->put_string(body[i]);
      }
      ASSERT_EQ(writer->write_message(), 0);
    }
    ASSERT_TRUE(close_area(writer));
  }

  AreaHandle base;
  ASSERT_TRUE(open_area("e0007" + fixture.base(), base));
  std::vector<int32_t> visited;
  std::vector<std::vector<std::string>> lines;
  for (base->seek_first(0); base->seek_found(); base->seek_next()) {
    base->read_header();
    visited.push_back(base->get_message_number());
    ASSERT_FALSE(base->is_received());
    base->start_text();
    lines.emplace_back();
    while (!base->end_of_text()) lines.back().push_back(base->get_line(78));
    base->set_received(true);
    base->rewrite_header();
    base->delete_message();
    ASSERT_LE(visited.size(), 3u);
  }
  ASSERT_TRUE(close_area(base));

  EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"REPLY-TO: joe@example.org", "", "First body line",
                                                "Last line of one", ""}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"FROM: ann@example.org", "",
                                                std::string(70, 'a') + " ", std::string(20, 'b'),
                                                ""}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"", "Only line of three", ""}));
  auto headers = read_bytes(fixture.area_file("msgh007.bbs"));
  ASSERT_EQ(headers.size(), 3u * 186);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(headers[186 * i + 30], 0x11) << i;
}

// Two processes each store kPerWriter messages in one area at the same time.
// The deny-write hold on the text file must serialise them without either
// running out of attempts. `pause_us` is the time each writer spends between
// its messages: without it one writer tends to get in again at once and the
// other waits for most of the run (the worst wait); with it the writers
// alternate and meet each other's hold many times.
void run_two_writers(unsigned pause_us) {
  constexpr int kPerWriter = 200;
  AreaFixture fixture;
  const std::string id = "E0007" + fixture.base();
  { AreaHandle create; ASSERT_TRUE(open_area(id, create)); close_area(create); }

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(go[1]);
      char ignored;
      if (read(go[0], &ignored, 1) < 0) _exit(90);  // both start together
      AreaHandle base;
      if (!open_area(id, base)) _exit(91);
      int failures = 0;
      double longest_ms = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        base->start_new_message();
        base->set_to("Writer " + std::to_string(w));
        base->set_date("12-22-26");
        base->set_time("15:00");
        base->put_line("writer " + std::to_string(w) + " message " + std::to_string(i));
        base->put_line(std::string(200 + i, static_cast<char>('a' + w)));
        auto started = std::chrono::steady_clock::now();
        if (base->write_message() != 0) ++failures;
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        if (took.count() > longest_ms) longest_ms = took.count();
        if (pause_us > 0) usleep(pause_us);
      }
      close_area(base);
      FILE* report = std::fopen(fixture.base_file("longest" + std::to_string(w)).c_str(), "w");
      if (report != nullptr) {
        std::fprintf(report, "%.1f", longest_ms);
        std::fclose(report);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);  // the end of file starts both
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int w = 0; w < 2; ++w) {
    std::printf("writer %d: longest write_message %s ms\n", w,
                read_text(fixture.base_file("longest" + std::to_string(w))).c_str());
  }

  auto headers = read_bytes(fixture.area_file("msgh007.bbs"));
  auto texts = read_bytes(fixture.area_file("msgt007.bbs"));
  ASSERT_EQ(headers.size(), 2u * kPerWriter * 186);
  int next_of[2] = {0, 0};
  int switches = 0;  // how often the writer changed along the file: they did run at once
  char previous = 0;
  uint32_t expected_start = 0;
  for (int n = 0; n < 2 * kPerWriter; ++n) {
    std::vector<uint8_t> h(headers.begin() + 186 * n, headers.begin() + 186 * (n + 1));
    uint32_t start = get32(h, 4), length = get32(h, 8);
    ASSERT_EQ(start, expected_start) << n;  // texts follow each other without gaps
    ASSERT_LE(start + length, texts.size());
    expected_start += length;
    std::string to = get_prefixed(h, 41);
    ASSERT_TRUE(to == "Writer 0" || to == "Writer 1") << to;
    if (previous != 0 && to.back() != previous) ++switches;
    previous = to.back();
    int w = to.back() - '0';
    int i = next_of[w]++;
    std::string expected = "writer " + std::to_string(w) + " message " + std::to_string(i) + "\r" +
                           std::string(200 + i, static_cast<char>('a' + w)) + "\r" +
                           std::string(1, '\0');
    EXPECT_EQ(std::string(texts.begin() + start, texts.begin() + start + length), expected) << n;
  }
  EXPECT_EQ(expected_start, texts.size());
  std::printf("the writer changed %d times along the area\n", switches);
  EXPECT_EQ(next_of[0], kPerWriter);
  EXPECT_EQ(next_of[1], kPerWriter);
  EXPECT_EQ(get16(read_bytes(fixture.base_file("msgcount.bbs")), 12), 2 * kPerWriter);
  EXPECT_EQ(read_bytes(fixture.base_file("msgfast.bbs")).size(), 2u * kPerWriter * 8);
}

TEST(EzycomArea, TwoWritersAtOnceSerialiseOnTheTextFile) { run_two_writers(0); }
TEST(EzycomArea, TwoAlternatingWritersSerialiseOnTheTextFile) { run_two_writers(200); }

}  // namespace
}  // namespace morvalen
