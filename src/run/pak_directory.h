// The Pakfile's central directory: finding it inside lump 40 and reading
// every entry into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mapfile/map_stream.h"
#include "records/bsp_header.h"
#include "records/zip_records.h"
#include "run/byte_range.h"

namespace pakmender {

// One central directory entry.
struct PakEntry {
  ZipFileHeader header;
  std::unique_ptr<char[]> name;  // header.name_length bytes as stored, then a NUL
  std::int64_t header_position;  // absolute offset of the header in the map file
};

// The central directory, entries in archive order, and the end record that
// the search found.
struct PakDirectory {
  std::unique_ptr<PakEntry[]> entries;
  std::size_t count = 0;
  std::int64_t end_position = 0;                      // absolute offset of the end record
  std::uint8_t end_bytes[kZipDirectoryEndSize] = {};  // the end record as stored
};

// A central record's whole extent: its fixed part, name, extra field and
// comment.
ByteRange CentralRecordOf(const PakEntry& entry);

// Finds the end of central directory record, searching back from the lump's
// end, and reads every entry with its name. On failure prints the reason and
// gives false. map_length bounds every read and allocation.
bool ReadPakDirectory(MapStream& stream, const PakfileLump& lump, std::int64_t map_length,
                      PakDirectory* directory);

}  // namespace pakmender
