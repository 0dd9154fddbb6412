// The fields a correction writes, and the guards that no written byte
// belongs to anything else in the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mapfile/map_comparison.h"
#include "mapfile/map_stream.h"
#include "run/byte_range.h"
#include "run/map_layout.h"
#include "run/nav_location.h"
#include "run/pak_directory.h"

namespace pakmender {

// The 4-byte fields a correction writes, in the order written: the recorded
// length, then the CRC-32 in the local header, then in the central header.
// A correction of the CRC-32 alone, which finishes one that was cut short
// after the length had been written, writes the last two.
enum FieldIndex : std::size_t { kLengthField, kLocalCrcField, kCentralCrcField, kFieldCount };

struct WrittenFields {
  ByteRange ranges[kFieldCount];
  std::size_t first;  // kLengthField, or kLocalCrcField for the CRC-32 alone
};

// The fields that correcting the entry writes: with the length at
// length_offset in its data, or the CRC-32 alone.
WrittenFields FieldsOf(const PakEntry& entry, const LocatedNav& nav, std::size_t length_offset,
                       bool with_length);

// True when no written byte belongs to another part of the map: the BSP
// header, another lump, the end record, or another entry's central record
// or local part. False, after its message, when one does.
bool CheckWrittenFields(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                        std::size_t index, const WrittenFields& fields);

// The values a correction writes, one for each written field, in the order
// of the fields.
std::vector<MapPatch> PatchesOf(const WrittenFields& fields, std::int32_t map_length,
                                std::uint32_t crc);

// True when the written values form no end record's signature at any
// position after the end record whose four bytes lie in the lump. False,
// after its message, when they would, or when the bytes around them cannot
// be read.
bool CheckNoEndSignatureWritten(MapStream& stream, const MapLayout& map,
                                const PakDirectory& directory, std::span<const MapPatch> patches);

}  // namespace pakmender
