// SPDX-License-Identifier: MIT
// Character sets end to end: post --charset stores the text in the charset
// named with its CHRS line, read --utf8 and the exports decode each
// message by its CHRS (or CODEPAGE) line, else --charset, else CP437, and
// bytes without a character are shown as U+FFFD and counted, never
// dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// The same eleven characters in three encodings, one byte for each character in CP866 and KOI8-R.
const std::string kRussianUtf8 = "Привет, мир";
const std::string kRussianCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";
const std::string kRussianKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2";
// The literal is split so that the e after \xE1 is not taken as another hex digit. The last byte,
// 0xDB, is a full block in CP437 but a letter in Latin-1, so it tells the two apart.
const std::string kGermanCp437 =
    "Gr\x81\xE1"
    "e aus K\x94ln \xDB";
const std::string kGermanUtf8 = "Grüße aus Köln █";

class MbtoolCharsetTest : public ::testing::TestWithParam<char> {
 protected:
  // Each test gets a new fixture, and so an empty base in a directory of its own. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    area_ = area_id(GetParam(), dir_.path());
    ASSERT_EQ(mbtool({"create", area_}).exit_code, 0);
  }

  // Posts and gives the number list shows for it.
  std::string post(std::vector<std::string> options, const std::string& text) {
    // No subject is among the fixed arguments, so each caller passes one in `options`.
    std::vector<std::string> args = {"post",    area_,    "--orig", "2:250/1", "--dest",
                                     "2:250/2", "--from", "Ivan",   "--to",    "All"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult posted = mbtool(args, text);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(posted.exit_code, 0) << posted.err;
    // The number is the first line of the output; with no newline in it, find() gives npos and the
    // whole output is returned.
    return posted.out.substr(0, posted.out.find('\n'));
  }

  TempDir dir_;
  std::string area_;
};

TEST_P(MbtoolCharsetTest, PostEncodesAndEveryReaderDecodesByTheMessagesCharset) {
  // The REPLY line of the second message names this MSGID, which links the two messages.
  const std::string russian =
      post({"--subject", "Тема", "--charset", "CP866", "--kludge", "MSGID: 2:250/1 1a2b3c4d"},
           kRussianUtf8 + "\n");
  const std::string german =
      post({"--subject", "Gruss", "--kludge", "REPLY: 2:250/1 1a2b3c4d"}, kGermanCp437 + "\n");
  // This message has no CHRS line and names its charset by code page number instead; 878 is
  // KOI8-R.
  post({"--subject", "KOI8", "--kludge", "CODEPAGE: 878"}, kRussianKoi8 + "\n");

  // Stored in CP866, with the CHRS line that says so.
  RunResult raw = mbtool({"read", area_, russian, "--raw"});
  // The text went in as UTF-8 ending in \n and is looked for as CP866 bytes ending in \r.
  EXPECT_NE(raw.out.find(kRussianCp866 + "\r"), std::string::npos) << raw.out;
  RunResult json = mbtool({"export", area_, "--format", "json"});
  EXPECT_NE(json.out.find("\"CHRS: CP866 2\""), std::string::npos) << json.out;

  RunResult read = mbtool({"read", area_, russian, "--utf8"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  // The subject was given in UTF-8 too, so this shows that header fields are converted both ways
  // like the text.
  EXPECT_NE(read.out.find("Subject:    Тема\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\n" + kRussianUtf8 + "\n"), std::string::npos) << read.out;
  // Without CHRS the text is CP437, exactly as iconv decodes it.
  RunResult read_german = mbtool({"read", area_, german, "--utf8"});
  // iconv serves as an independent decoder. The file has no line end, so neither has iconv's
  // output, and the newlines put around it below demand a whole line.
  write_text(dir_.file("cp437.txt"), kGermanCp437);
  RunResult iconv = run_process({"iconv", "-f", "CP437", "-t", "UTF-8", dir_.file("cp437.txt")});
  ASSERT_EQ(iconv.exit_code, 0) << iconv.err;
  EXPECT_EQ(iconv.out, kGermanUtf8);
  EXPECT_NE(read_german.out.find("\n" + iconv.out + "\n"), std::string::npos) << read_german.out;
  // --charset names the charset of the messages without CHRS.
  RunResult as_866 = mbtool({"read", area_, german, "--utf8", "--charset", "CP866"});
  // Read as CP866 the same bytes give other characters, 0x81 being a Cyrillic letter there, so the
  // German text must not appear.
  EXPECT_EQ(as_866.out.find(kGermanUtf8), std::string::npos) << as_866.out;

  RunResult mbox = mbtool({"export", area_, "--format", "mbox"});
  RunResult mbox_utf8 = mbtool({"export", area_, "--format", "mbox", "--utf8"});
  RunResult json_utf8 = mbtool({"export", area_, "--format", "json", "--utf8"});
  for (const RunResult* run : {&mbox, &mbox_utf8, &json_utf8}) {
    ASSERT_EQ(run->exit_code, 0) << run->err;
    // An empty error output means that no byte was replaced and no charset name was unknown in all
    // three messages.
    EXPECT_EQ(run->err, "");
  }
  write_text(dir_.file("bytes.mbox"), mbox.out);
  write_text(dir_.file("utf8.mbox"), mbox_utf8.out);
  write_text(dir_.file("utf8.json"), json_utf8.out);
  // The script takes its files by position: the byte-exact mbox, the UTF-8 mbox, then the UTF-8
  // JSON.
  RunResult checked =
      run_process({"python3", script_path("read_charsets.py"), dir_.file("bytes.mbox"),
                   dir_.file("utf8.mbox"), dir_.file("utf8.json")});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST_P(MbtoolCharsetTest, BytesWithoutACharacterAreReplacedAndCountedNeverDropped) {
  // Without --charset the bytes are stored as given. 0xFF and 0xFE never occur in UTF-8, so the
  // CHRS line makes both undecodable.
  const std::string number =
      post({"--subject", "bad", "--kludge", "CHRS: UTF-8 4"}, "ok \xFF\xFE end\n");
  RunResult read = mbtool({"read", area_, number, "--utf8"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  // One U+FFFD (EF BF BD) stands for each bad byte, not one for the pair, which agrees with the
  // count of 2 reported below.
  EXPECT_NE(read.out.find("ok \xEF\xBF\xBD\xEF\xBF\xBD end\n"), std::string::npos) << read.out;
  EXPECT_NE(read.err.find("2 bytes in 1 message (the last is number " + number + ")"),
            std::string::npos)
      << read.err;
  // The byte-exact forms keep them.
  RunResult json = mbtool({"export", area_, "--format", "json"});
  // Without --utf8 each byte becomes the code point of the same value, so nothing is replaced and
  // nothing is reported.
  EXPECT_NE(json.out.find("ok \\u00ff\\u00fe end"), std::string::npos) << json.out;
  EXPECT_EQ(json.err, "");

  const std::string unknown = post({"--subject", "odd", "--kludge", "CHRS: MARTIAN 2"}, "x\n");
  RunResult odd = mbtool({"read", area_, unknown, "--utf8"});
  EXPECT_NE(odd.err.find("\"MARTIAN\", not known here; its text is read as CP437"),
            std::string::npos)
      << odd.err;

  // Called directly, since post() expects success. CP866 has neither ü nor ß, and the message is
  // refused instead of being stored with substitutes.
  RunResult refused =
      mbtool({"post", area_, "--from", "A", "--to", "B", "--subject", "s", "--charset", "CP866"},
             "Grüße\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("no counterpart in CP866"), std::string::npos) << refused.err;
  // An unknown name on the command line is an error with exit code 2, whereas one inside a message
  // only brings a notice and the CP437 fallback.
  RunResult bad_name = mbtool({"read", area_, number, "--utf8", "--charset", "NOPE"});
  EXPECT_EQ(bad_name.exit_code, 2) << bad_name.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolCharsetTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           // The label becomes part of the test name, where googletest accepts
                           // only letters, digits and underscores, and it must differ for each
                           // format.
                           return format_label(info.param);
                         });

}  // namespace
}  // namespace morvalen::testing
