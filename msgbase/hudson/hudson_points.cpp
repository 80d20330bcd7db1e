// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_points.h"

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

using namespace hudson;

namespace hudson {
namespace {

bool is_keyword(std::string_view line, std::string_view keyword) {
  if (line.size() <= keyword.size() || (line[keyword.size()] != ' ' && line[keyword.size()] != '\t')) {
    return false;
  }
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char c = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 'a' + 'A') : line[i];
    if (c != keyword[i]) return false;
  }
  return true;
}

// The first word after the keyword as a point number; false when it is
// not one (a sign, letters, or more than 16 bits).
bool point_value(std::string_view rest, uint16_t* point) {
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  size_t end = rest.find_first_of(" \t", start);
  std::string_view word = rest.substr(start, end == std::string_view::npos ? end : end - start);
  uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return false;
  }
  *point = static_cast<uint16_t>(value);
  return true;
}

void take_control_line(std::string_view line, MessagePoints* points) {
  if (line.empty() || static_cast<uint8_t>(line[0]) != kControlLineMark) return;
  line.remove_prefix(1);
  if (is_keyword(line, "FMPT")) point_value(line.substr(4), &points->orig);
  if (is_keyword(line, "TOPT")) point_value(line.substr(4), &points->dest);
}

}  // namespace

MessagePoints points_in_text(std::string_view text) {
  MessagePoints points;
  std::string line;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == kCarriageReturn) {
      take_control_line(line, &points);
      line.clear();
    } else if (byte != kLineFeed && byte != kSoftLineEnd) {
      line.push_back(c);
    }
  }
  take_control_line(line, &points);
  return points;
}

}  // namespace hudson

// The current message's text is read into a buffer of its own: the text
// buffer may hold a text being read or built, which this must not disturb.
void HudsonBase::load_points() {
  points_known_ = true;
  const uint16_t wanted = std::min(header_.num_blocks, kMaxMessageBlocks);
  if (wanted == 0 || !text_file_.is_open() || text_file_.seek(header_.start_block) != 0) return;
  std::vector<uint8_t> blocks(static_cast<size_t>(wanted) * kTextBlockSize);
  uint32_t read = 0;
  if (!read_retry(text_file_, blocks.data(), wanted, &read)) return;
  std::string text;
  for (uint32_t b = 0; b < read && b < wanted; ++b) {
    const uint8_t* block = &blocks[static_cast<size_t>(b) * kTextBlockSize];
    text.append(reinterpret_cast<const char*>(block + 1), std::min<uint8_t>(block[0], kBlockChars));
  }
  const MessagePoints points = points_in_text(text);
  orig_point_ = points.orig;
  dest_point_ = points.dest;
}

}  // namespace morvalen
