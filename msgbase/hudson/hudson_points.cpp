// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_points.h"

#include <cstring>

namespace morvalen::hudson {
namespace {

// Parses the FMPT, TOPT and INTL lines of a message and builds them again for writing. Both
// readers, over raw text and over ready control lines, pass each line to take_line, which gathers
// the values in one AddressLines; complete_addresses then lays these over the addresses from the
// header. address_lines_for goes the other way. A value that does not parse raises no error: it
// leaves what was gathered before it.
constexpr char kControl = '\x01';

// The cast matters where char is signed: 0x8D would then be -115 and never equal the int 0x8D.
bool ignored_in_line(char c) { return c == '\n' || static_cast<uint8_t>(c) == 0x8D; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The keyword ends at a space, a tab or the end of the line.
bool has_keyword(std::string_view line, std::string_view keyword) {
  // The length is checked first so that line[keyword.size()] and the loop below stay inside the
  // line. Only the line is folded to upper case, so the keyword must be passed in upper case.
  if (line.size() < keyword.size() ||
      (line.size() > keyword.size() && line[keyword.size()] != ' ' && line[keyword.size()] != '\t')) {
    return false;
  }
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (upper(line[i]) != keyword[i]) return false;
  }
  return true;
}

// The words of what follows the keyword, split at spaces and tabs.
std::string_view next_word(std::string_view* rest) {
  // The word is a view into the caller's buffer. When no word is left the result is empty, which
  // small_number and intl_address both reject.
  const size_t start = rest->find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  size_t end = rest->find_first_of(" \t", start);
  if (end == std::string_view::npos) end = rest->size();
  const std::string_view word = rest->substr(start, end - start);
  rest->remove_prefix(end);
  return word;
}

// A decimal number of at most 16 bits, nothing else.
bool small_number(std::string_view word, uint16_t* value) {
  if (word.empty()) return false;
  uint32_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so n is at most 65535 * 10 + 9 = 655359 here and a long run of
    // digits cannot wrap around to a small value.
    if (n > 0xFFFF) return false;
  }
  *value = static_cast<uint16_t>(n);
  return true;
}

// zone:net/node, with a point after it ignored.
std::optional<NetAddress> intl_address(std::string_view word) {
  const size_t colon = word.find(':');
  const size_t slash = word.find('/');
  // A slash before the colon would make the length slash - colon - 1 below wrap.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return std::nullopt;
  }
  std::string_view node = word.substr(slash + 1);
  // Without a dot find gives npos and substr keeps the whole node; "5555.7" becomes "5555". What
  // follows the dot is not checked.
  node = node.substr(0, node.find('.'));
  NetAddress address;
  if (!small_number(word.substr(0, colon), &address.zone) ||
      !small_number(word.substr(colon + 1, slash - colon - 1), &address.net) ||
      !small_number(node, &address.node)) {
    return std::nullopt;
  }
  return address;
}

// One control line, without its 0x01 and without LF and soft CR.
void take_line(std::string_view line, AddressLines* lines) {
  if (has_keyword(line, "FMPT")) {
    std::string_view rest = line.substr(4);
    // The result can be ignored because small_number writes only on success: "FMPT 1" followed by
    // "FMPT x" leaves 1.
    small_number(next_word(&rest), &lines->orig_point);
  } else if (has_keyword(line, "TOPT")) {
    std::string_view rest = line.substr(4);
    small_number(next_word(&rest), &lines->dest_point);
  } else if (has_keyword(line, "INTL")) {
    std::string_view rest = line.substr(4);
    const std::optional<NetAddress> dest = intl_address(next_word(&rest));
    const std::optional<NetAddress> orig = intl_address(next_word(&rest));
    // Both or neither, so a damaged INTL line does not mix its one good address with one from an
    // earlier line.
    if (dest && orig) {
      lines->intl_dest = dest;
      lines->intl_orig = orig;
    }
  }
}

std::optional<NetAddress> completed_zone(const std::optional<NetAddress>& intl, NetAddress address) {
  // The header has only the low 8 bits of the zone: 1000 is stored as 232, and 1000 & 0xFF = 232
  // matches it. Net and node must agree too, since many zones share the same low bits.
  if (!intl || intl->net != address.net || intl->node != address.node ||
      (intl->zone & 0xFF) != (address.zone & 0xFF)) {
    return std::nullopt;
  }
  return intl;
}

}  // namespace

AddressLines address_lines_in_text(std::string_view text) {
  AddressLines lines;
  std::string cleaned;
  size_t at = 0;
  while (at < text.size()) {
    const void* cr = std::memchr(text.data() + at, '\r', text.size() - at);
    // A last line without CR runs to the end of the text; at then becomes size + 1, which ends the
    // loop.
    const size_t end = cr == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(cr) - text.data());
    size_t first = at;
    while (first < end && ignored_in_line(text[first])) ++first;
    // Only control lines are looked at, and only they are copied.
    if (first < end && text[first] == kControl) {
      cleaned.clear();
      // The ignored characters are dropped before parsing because they may stand inside a keyword
      // or number: "FMPT ", 0x8D, "9" is read as "FMPT 9".
      for (size_t i = first + 1; i < end; ++i) {
        if (!ignored_in_line(text[i])) cleaned.push_back(text[i]);
      }
      // take_line keeps only numbers, no views, so the buffer can be reused for the next line.
      take_line(cleaned, &lines);
    }
    at = end + 1;
  }
  return lines;
}

AddressLines address_lines_of(const std::vector<std::string>& control_lines) {
  AddressLines lines;
  for (const std::string& line : control_lines) take_line(line, &lines);
  return lines;
}

bool is_address_line(std::string_view line) {
  return has_keyword(line, "FMPT") || has_keyword(line, "TOPT") || has_keyword(line, "INTL");
}

void complete_addresses(const AddressLines& lines, NetAddress* orig, NetAddress* dest) {
  // Only the zone is taken over, as net and node are already equal. Without a match the header's
  // zone stands.
  if (const std::optional<NetAddress> intl = completed_zone(lines.intl_orig, *orig)) orig->zone = intl->zone;
  if (const std::optional<NetAddress> intl = completed_zone(lines.intl_dest, *dest)) dest->zone = intl->zone;
  // Set even without a point line, so a point already in the address is replaced by 0.
  orig->point = lines.orig_point;
  dest->point = lines.dest_point;
}

std::vector<std::string> address_lines_for(const NetAddress& orig, const NetAddress& dest,
                                           bool netmail) {
  std::vector<std::string> lines;
  // Node 0 is allowed; only zone and net must be set.
  const auto is_address = [](const NetAddress& a) { return a.zone != 0 && a.net != 0; };
  const auto text = [](const NetAddress& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  };
  const bool zones_fit = orig.zone <= 0xFF && dest.zone <= 0xFF;
  // One zone above 255 is enough, and the line then names both addresses in full, destination
  // first. Points are left out of it because the FMPT and TOPT lines below carry them.
  if (netmail && !zones_fit && is_address(orig) && is_address(dest)) {
    lines.push_back("INTL " + text(dest) + " " + text(orig));
  }
  if (orig.point != 0) lines.push_back("FMPT " + std::to_string(orig.point));
  if (dest.point != 0) lines.push_back("TOPT " + std::to_string(dest.point));
  return lines;
}

}  // namespace morvalen::hudson
