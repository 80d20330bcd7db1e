// SPDX-License-Identifier: MIT
// The two layouts of an Ezycom message base, and how an area's layout is
// told. Ezycom 1.02 keeps up to 1024 areas; 1.10 and later up to 1536,
// under other file names and with larger per-area and per-user files:
//
//                          1.02                   1.10
//   areas                  1 to 1024              1 to 1536
//   area files             AREA1/MsgH007.BBS      AREA1/MH00007.BBS (and MT...)
//   msgexprt.bbs           1024 bytes             1536 bytes
//   msgcount.bbs           2048 bytes             3072 bytes
//   lastcomb.bbs per user  64 x 34 = 2176 bytes   96 x 34 = 3264 bytes
//
// (USERSEXT.BBS records grow from 192 to 320 bytes too; this system does
// not read that file.) The header records, the texts, msgfast.bbs, the
// group directories and every offset inside the shared files are the same
// in both.
//
// Which layout an area has, in this order:
//  1. The identifier: five digits of area number ("00007/var/ezy/")
//     name an area of the 1.10 layout, as its files are named.
//  2. The system's configuration, as other Ezycom programs tell it: the
//     version field at the start of CONFIG.EZY (a length byte and up to
//     eight characters, "1.10g"); from "1.10" on, the 1.10 layout. The file
//     is looked for in the directory the EZY environment variable names
//     (its first word), else in the base directory, else in the directory
//     above it.
//  3. `default_layout` (ezycom_settings.h), 1.02 unless set otherwise.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_LAYOUT_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_LAYOUT_H_

#include <cstdint>
#include <string>

namespace morvalen::ezycom {

enum class Version : uint8_t { k102, k110 };

struct Layout {
  Version version;
  const char* name;              // "1.02", "1.10"
  uint16_t last_area;            // areas are 1 to last_area
  int32_t export_file_size;      // msgexprt.bbs: a byte per area
  int32_t count_file_size;       // msgcount.bbs: a word per area
  uint16_t last_read_user_size;  // lastcomb.bbs: groups of 16 areas, 17 words each
};

const Layout& layout_of(Version version);

// Where an area is and in which layout, from the path part of its
// identifier: the area number (four characters, or five digits), then the
// base directory.
struct AreaLocation {
  int32_t area = 0;      // as written; 0 when it is not a number
  size_t number_characters = 4;
  std::string base_dir;  // ending in a separator unless empty
  const Layout* layout = nullptr;
  // What told the layout, for people: "the identifier's five digits", the
  // configuration file's path and version, or "no CONFIG.EZY found".
  std::string told_by;
  // A configuration file was found whose version field is no version (the
  // layout is then the default): its path, else empty.
  std::string unreadable_configuration;

  bool valid() const { return area >= 1 && area <= layout->last_area; }
};

AreaLocation locate_area(const std::string& area_path);

// The layout a CONFIG.EZY file's first bytes name; false when they hold no
// version ("1.10g" and "1.15" are 1.10, "1.02" and below 1.02).
bool version_of_configuration(const std::string& bytes, Version* version, std::string* text);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_LAYOUT_H_
