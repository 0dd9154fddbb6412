// The nav's CRC-32s: computed from its data, and held against those its two
// headers store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mapfile/map_stream.h"
#include "records/nav_header.h"
#include "run/nav_location.h"
#include "run/pak_directory.h"

namespace pakmender {

// The CRC-32s of the entry's data: as it stands, and as the correction
// leaves it, with the four bytes at length_offset holding the map's length.
struct NavCrcs {
  std::uint32_t data;
  std::uint32_t corrected;
};

// Both CRC-32s, from one pass over the data in blocks, so that memory stays
// bounded whatever the entry's size. False, after its message, if a read
// fails.
bool ComputeNavCrcs(MapStream& stream, const LocatedNav& nav, std::size_t length_offset,
                    std::int32_t map_length, NavCrcs* crcs);

// True when the stored CRC-32s show the data intact, or as a correction cut
// short leaves them; then, in the second case, *shown_length is the
// recorded length that a stored CRC-32 was made for. False, after its
// message, when neither explains them.
bool CheckStoredCrcs(const LocatedNav& nav, const PakEntry& entry, const NavHeader& header,
                     std::size_t length_offset, std::int32_t map_length, const NavCrcs& crcs,
                     std::optional<std::int32_t>* shown_length);

}  // namespace pakmender
