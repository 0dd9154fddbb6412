// The map compared with what the read log holds of it: after the answer,
// and after the writes.
#pragma once

#include <cstdint>
#include <span>

#include "mapfile/map_stream.h"

namespace pakmender {

// Four bytes that the map holds in place of those read at offset: a field
// the correction has written.
struct MapPatch {
  std::int64_t offset;
  std::uint8_t bytes[4];
};

// What comparing the map with the read log found.
enum class MapComparison {
  kSame,        // every measure, read and search gives what is expected
  kChanged,     // the map's length or some bytes are not those expected
  kReadFailed,  // a read, seek or measure failed (read_failed is set)
};

// Makes the stopped log's measures, reads and searches again, then the
// measures once more, and compares what arrives with what arrived then,
// with the patches' bytes in place of those read where they lie. The log
// must hold its bytes (not bytes_lost).
MapComparison CompareMapWithReadLog(MapStream& stream, std::span<const MapPatch> patches);

}  // namespace pakmender
