// SPDX-License-Identifier: MIT
#include "msgbase/core/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace morvalen {
namespace {

struct KnownCharset {
  const char* names;  // every name it goes by, separated by spaces, upper case
  const char* iconv_name;
  const char* mime_name;
  const char* chrs_name;
  int level;
  bool single_byte;  // one byte is always one character
};

// The charsets of FidoNet mail, under the names CHRS, CODEPAGE and MIME
// give them. Others are taken by any name iconv knows.
constexpr KnownCharset kKnown[] = {
    {"CP437 IBMPC IBM437 437 IBM-PC", "CP437", "IBM437", "CP437", 2, true},
    {"CP850 IBM850 850", "CP850", "IBM850", "CP850", 2, true},
    {"CP852 IBM852 852", "CP852", "IBM852", "CP852", 2, true},
    {"CP866 IBM866 866 ALT", "CP866", "IBM866", "CP866", 2, true},
    {"CP1251 WINDOWS-1251 1251", "CP1251", "windows-1251", "CP1251", 2, true},
    {"CP1252 WINDOWS-1252 1252", "CP1252", "windows-1252", "CP1252", 2, true},
    {"LATIN-1 LATIN1 ISO-8859-1 ISO8859-1 819 ISO", "ISO-8859-1", "ISO-8859-1", "LATIN-1", 2, true},
    {"LATIN-2 LATIN2 ISO-8859-2", "ISO-8859-2", "ISO-8859-2", "LATIN-2", 2, true},
    {"LATIN-9 LATIN9 ISO-8859-15", "ISO-8859-15", "ISO-8859-15", "LATIN-9", 2, true},
    {"ISO-8859-5 CYRILLIC", "ISO-8859-5", "ISO-8859-5", "ISO-8859-5", 2, true},
    {"KOI8-R KOI8 KOI8R 878", "KOI8-R", "KOI8-R", "KOI8-R", 2, true},
    {"KOI8-U KOI8U", "KOI8-U", "KOI8-U", "KOI8-U", 2, true},
    {"UTF-8 UTF8 65001", "UTF-8", "UTF-8", "UTF-8", 4, false},
    {"ASCII US-ASCII", "ASCII", "US-ASCII", "ASCII", 1, true},
};

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool names_contain(const char* names, const std::string& name) {
  std::string_view rest = names;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// An iconv descriptor, closed when it goes.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in` whole; a sequence iconv refuses (EILSEQ, or EINVAL for
  // one cut short at the end) is passed to `bad`, which appends its
  // stand-in and says how many input bytes to step over.
  template <typename Bad>
  std::string convert(std::string_view in, Bad bad) {
    std::string out;
    char buffer[4096];
    char* from = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      char* to = buffer;
      size_t room = sizeof buffer;
      const size_t result = iconv(cd_, &from, &left, &to, &room);
      out.append(buffer, static_cast<size_t>(to - buffer));
      if (result != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;  // the buffer is full; go on with a fresh one
      // EILSEQ or EINVAL: the sequence at `from` has no counterpart.
      const size_t skip = std::min(left, bad(out, from, left));
      from += skip;
      left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    }
    // Flush what a stateful charset keeps back.
    char* to = buffer;
    size_t room = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &to, &room);
    out.append(buffer, static_cast<size_t>(to - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

// The length of the UTF-8 sequence a lead byte begins, 1 for a stray byte.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}


// U+FFFD, what a byte without a counterpart becomes.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Whether iconv converts from `name` to UTF-8. iconv_open is costly (it
// looks the name up among the converters on every call), and readers ask
// for every message, so each answer is kept for the life of the process.
bool iconv_knows(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, bool, std::less<>> known;
  std::lock_guard<std::mutex> hold(mutex);
  auto found = known.find(name);
  if (found != known.end()) return found->second;
  const bool ok = Converter("UTF-8", name).ok();
  known.emplace(name, ok);
  return ok;
}

// A single-byte charset decoded by table: each byte's UTF-8, made once with
// iconv, so that decoding a text is one lookup per byte instead of an
// iconv_open and a conversion per text.
class ByteTable {
 public:
  explicit ByteTable(const std::string& iconv_name) {
    Converter converter("UTF-8", iconv_name);
    for (int byte = 0; byte < 256; ++byte) {
      const char in = static_cast<char>(byte);
      bool bad = false;
      const std::string out = converter.ok() ? converter.convert(std::string_view(&in, 1),
                                                                 [&bad](std::string&, const char*, size_t) {
                                                                   bad = true;
                                                                   return size_t{1};
                                                                 })
                                             : std::string();
      Entry& entry = entries_[static_cast<size_t>(byte)];
      if (bad || out.empty() || out.size() > sizeof entry.utf8) continue;  // stays unmappable
      out.copy(entry.utf8, out.size());
      entry.length = static_cast<uint8_t>(out.size());
    }
    ascii_as_is_ = true;
    for (int byte = 0; byte < 0x80; ++byte) {
      const Entry& entry = entries_[static_cast<size_t>(byte)];
      ascii_as_is_ = ascii_as_is_ && entry.length == 1 && entry.utf8[0] == static_cast<char>(byte);
    }
  }

  // Appends `bytes` as UTF-8 to `out`; returns how many had no counterpart.
  size_t decode(std::string_view bytes, std::string* out) const {
    size_t unmappable = 0;
    std::string& text = *out;
    const char* const bytes_end = bytes.data() + bytes.size();
    if (ascii_as_is_ && ascii_run_end(bytes.data(), bytes_end) == bytes_end) {
      text.assign(bytes);  // all ASCII, the common case
      return 0;
    }
    text.resize(bytes.size() * 3);  // no character of a byte takes more
    char* to = text.data();
    const char* from = bytes.data();
    const char* const end = from + bytes.size();
    while (from < end) {
      if (ascii_as_is_) {
        // Most of a text is ASCII, which these charsets keep as it is:
        // copied a run at a time.
        const char* run_end = ascii_run_end(from, end);
        to = std::copy(from, run_end, to);
        from = run_end;
        if (from == end) break;
      }
      const Entry& entry = entries_[static_cast<unsigned char>(*from++)];
      if (entry.length == 1) {
        *to++ = entry.utf8[0];
      } else if (entry.length == 0) {
        to = std::copy_n(kReplacement, 3, to);
        ++unmappable;
      } else {
        to = std::copy_n(entry.utf8, entry.length, to);
      }
    }
    text.resize(static_cast<size_t>(to - text.data()));
    return unmappable;
  }

 private:
  struct Entry {
    char utf8[3] = {};
    uint8_t length = 0;  // 0: the byte has no counterpart
  };

  // Where the run of bytes below 0x80 that starts at `from` ends, looked
  // at eight bytes at a time.
  static const char* ascii_run_end(const char* from, const char* end) {
    while (end - from >= 8) {
      uint64_t word;
      std::memcpy(&word, from, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      from += 8;
    }
    while (from < end && static_cast<unsigned char>(*from) < 0x80) ++from;
    return from;
  }

  std::array<Entry, 256> entries_;
  bool ascii_as_is_ = false;  // bytes 0x00-0x7F are themselves
};

// The table of `iconv_name` when it is one of the single-byte charsets of
// FidoNet mail, made on first use and kept; null for any other charset,
// which iconv converts text by text.
const ByteTable* byte_table(const std::string& iconv_name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> tables;
  bool single_byte = false;
  for (const KnownCharset& known : kKnown) {
    if (iconv_name == known.iconv_name) single_byte = known.single_byte;
  }
  if (!single_byte) return nullptr;
  std::lock_guard<std::mutex> hold(mutex);
  std::unique_ptr<ByteTable>& table = tables[iconv_name];
  if (table == nullptr) table = std::make_unique<ByteTable>(iconv_name);
  return table.get();
}

}  // namespace

bool find_charset(std::string_view name, Charset* charset) {
  const std::string wanted = upper_case(name);
  if (wanted.empty()) return false;
  for (const KnownCharset& known : kKnown) {
    if (names_contain(known.names, wanted)) {
      *charset = {known.iconv_name, known.mime_name, known.chrs_name, known.level};
      return iconv_knows(charset->iconv_name);
    }
  }
  // Any other charset iconv knows, under the name given.
  for (char c : wanted) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' &&
        c != ':') {
      return false;
    }
  }
  if (!iconv_knows(wanted)) return false;
  *charset = {wanted, wanted, wanted, 2};
  return true;
}

std::string charset_name_in(const std::vector<std::string>& control_lines, std::string* unknown) {
  std::string name;
  Charset charset;
  charset_in(control_lines, &charset, &name, unknown);
  return name;
}

bool charset_in(const std::vector<std::string>& control_lines, Charset* charset, std::string* name,
                std::string* unknown) {
  bool found = false;
  if (name != nullptr) name->clear();
  if (unknown != nullptr) unknown->clear();
  for (const std::string& line : control_lines) {
    size_t end = line.find_first_of(": ");
    if (end == std::string::npos) continue;
    const std::string keyword = line.substr(0, end);
    if (keyword != "CHRS" && keyword != "CHARSET" && keyword != "CODEPAGE") continue;
    size_t start = line.find_first_not_of(": ", end);
    if (start == std::string::npos) continue;
    const std::string named = line.substr(start, line.find(' ', start) - start);
    Charset known;
    if (find_charset(named, &known)) {
      found = true;
      *charset = known;
      if (name != nullptr) *name = named;
      if (unknown != nullptr) unknown->clear();
    } else if (unknown != nullptr) {
      *unknown = named;
    }
  }
  return found;
}

Recoded decode_to_utf8(std::string_view bytes, const Charset& charset) {
  Recoded result;
  if (const ByteTable* table = byte_table(charset.iconv_name)) {
    result.unmappable = table->decode(bytes, &result.text);
    return result;
  }
  Converter converter("UTF-8", charset.iconv_name);
  if (!converter.ok()) {
    // Cannot happen for a Charset from find_charset; no byte is lost all
    // the same.
    for (size_t i = 0; i < bytes.size(); ++i) result.text += kReplacement;
    result.unmappable = bytes.size();
    return result;
  }
  result.text = converter.convert(bytes, [&result](std::string& out, const char*, size_t) {
    out += kReplacement;
    ++result.unmappable;
    return size_t{1};
  });
  return result;
}

Recoded encode_from_utf8(std::string_view text, const Charset& charset) {
  Recoded result;
  Converter converter(charset.iconv_name, "UTF-8");
  if (!converter.ok()) {
    result.text = text;
    result.unmappable = text.size();
    return result;
  }
  result.text = converter.convert(text, [&result](std::string& out, const char* at, size_t) {
    out += '?';
    ++result.unmappable;
    return utf8_length(static_cast<unsigned char>(*at));
  });
  return result;
}

}  // namespace morvalen
