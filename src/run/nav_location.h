// Locating the chosen nav in the map, and reading its header: the first
// steps of an entry's check.
#pragma once

#include <cstdint>

#include "mapfile/map_stream.h"
#include "records/nav_header.h"
#include "run/map_layout.h"
#include "run/pak_directory.h"

namespace pakmender {

// The chosen entry as located: where its local header and data lie, its
// size and its local header's CRC-32.
struct LocatedNav {
  std::int64_t local_position;  // absolute offset of the local header
  std::int64_t data_position;   // absolute offset of the data
  std::uint32_t size;           // the data's size, equal in both headers
  std::uint32_t local_crc;      // the local header's CRC-32
};

// Finds the entry's local header and data, a stored entry's, inside the
// Pakfile lump, clear of its own central header, and long enough for a
// navigation header. False, after its message, otherwise.
bool LocateNavEntry(MapStream& stream, const MapLayout& map, const PakEntry& entry,
                    LocatedNav* nav);

// Reads and decodes the navigation header, printing its lines. False,
// after its message, for a header that records no length to correct.
bool ReadNavHeader(MapStream& stream, const LocatedNav& entry, NavHeader* nav);

}  // namespace pakmender
