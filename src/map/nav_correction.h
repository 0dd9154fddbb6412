// The navigation file's check and its in-place correction: the length of
// the map that the packed .nav records, and the entry's CRC-32 in both ZIP
// headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "map/bsp_header.h"
#include "map/map_file.h"
#include "map/nav_header.h"
#include "map/pak_directory.h"

namespace pakmender {

// What the run read of the map before its last stage.
struct MapAsRead {
  PakfileLump lump;
  BspLump lumps[kBspLumpCount];  // every lump of the header, lump 40 among them
  std::int32_t map_length;
};

// Checks the navigation file of directory.entries[index] against the map's
// length and, if the user agrees, corrects it. Prints every outcome. A
// correction is refused, before the question, when any byte it would write
// belongs to another part of the map, and when the nav's data match neither
// of its CRC-32 fields and no correction cut short explains them; it is not
// written when anything the run read has changed while the question waited,
// and "Done." is printed only when the map reads back as corrected.
void CorrectNavEntry(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                     std::size_t index);

}  // namespace pakmender
