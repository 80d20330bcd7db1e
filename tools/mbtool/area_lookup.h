// SPDX-License-Identifier: MIT
// What mbtool asks of the format catalog about an area identifier.
#ifndef MORVALEN_TOOLS_MBTOOL_AREA_LOOKUP_H_
#define MORVALEN_TOOLS_MBTOOL_AREA_LOOKUP_H_

#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/areas/format_catalog.h"

namespace morvalen::mbtool {

// The read-only view of the base's files for info and check, or null when
// the letter names no format.
inline std::unique_ptr<BaseSurvey> open_base_files(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return nullptr;
  return format->survey_base(area_path_of(area_id));
}

// True when the base's main file (or, for *.MSG, its directory) exists.
inline bool base_present(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  return format != nullptr && format->base_present(area_path_of(area_id));
}

// The format's own error for an area identifier whose path can name no
// base of the format at all, or 0.
inline uint16_t area_path_error(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  return format == nullptr ? 0 : path_error(*format, area_path_of(area_id));
}

// The directories a base's files live in, for creating a new base.
inline std::vector<std::string> base_directories(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return {};
  return format->base_directories(area_path_of(area_id));
}

// "E, F, H, J or S": every type letter, for messages.
inline std::string type_letters() {
  std::string text;
  const std::vector<MessageFormat>& formats = message_formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += formats[i].letter;
  }
  return text;
}

// "E Ezycom, F *.MSG directory, ...": every letter with its format.
inline std::string type_letters_named() {
  std::string text;
  for (const MessageFormat& format : message_formats()) {
    if (!text.empty()) text += ", ";
    text += std::string(1, format.letter) + " " + format.name;
  }
  return text;
}

// The name of the format an area identifier's letter selects, or empty.
inline std::string format_name_of(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  return format == nullptr ? std::string() : format->name;
}

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_AREA_LOOKUP_H_
