// The navigation file's check and its in-place correction: the length of
// the map that the packed .nav records, and the entry's CRC-32 in both ZIP
// headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "map/bsp_header.h"
#include "map/map_file.h"
#include "map/pak_directory.h"

inline constexpr std::uint32_t NAV_SIGNATURE = 0xFEEDFACE;

// A navigation file opens with its signature and version. From version 10 on
// a sub-version follows; from version 4 on, the length of the map it was made
// for.
inline constexpr std::int32_t kNavFirstVersionWithMapLength = 4;
inline constexpr std::int32_t kNavFirstVersionWithSubVersion = 10;
inline constexpr std::size_t kNavShortHeaderSize = 12;  // signature, version, map length
inline constexpr std::size_t kNavLongHeaderSize = 16;   // with the sub-version before the length

struct NavHeader {
  std::uint32_t signature;
  std::int32_t version;
  std::uint32_t sub_version;  // only from version 10 on; 0 before
  std::int32_t map_length;
};

// Where the recorded map length lies in the navigation file's data, for a
// version that records one.
std::size_t NavMapLengthOffset(std::int32_t version);

// What the run read of the map before its last stage.
struct MapAsRead {
  PakfileLump lump;
  std::uint8_t lump_descriptor[kBspLumpSize];  // lump 40's descriptor as stored
  std::int32_t map_length;
};

// Checks the navigation file of directory.entries[index] against the map's
// length and, if the user agrees, corrects it. Prints every outcome. A
// correction is refused, before the question, when any byte it would write
// belongs to another part of the map; and it is not written when the map
// has changed while the question waited.
void CorrectNavEntry(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                     std::size_t index);
