// The correction's writes, and the checks that say whether it is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mapfile/map_comparison.h"
#include "mapfile/map_stream.h"

namespace pakmender {

// Writes written in order (the first length_count are recorded lengths),
// syncs, reads the map back, closes it and checks its path, then prints the
// outcome: "Done." only when the map reads back corrected, at map_length,
// and the path still names it.
void WriteCorrection(MapStream& stream, std::span<const MapPatch> written, std::size_t length_count,
                     std::int32_t map_length);

}  // namespace pakmender
