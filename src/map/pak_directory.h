// The Pakfile's central directory: finding it inside lump 40, reading every
// entry into memory, and choosing the navigation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "map/bsp_header.h"
#include "map/map_file.h"
#include "map/zip_records.h"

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

// Finds the end of central directory record, searching back from the lump's
// end, and reads every entry with its name. On failure prints the reason and
// gives false. map_length bounds every read and allocation.
bool ReadPakDirectory(MapStream& stream, const PakfileLump& lump, std::int64_t map_length,
                      PakDirectory* directory);

// Gives the index of the navigation file the game loads for the map at
// map_path, and names it; or prints that there is none and gives false. Of
// several entries whose names end in ".nav" in any letter case, the first
// named "maps/<map name>.nav" is taken (see IsNavNamedAfterMap), with a
// warning when more are so named; else the first, with a warning that the
// game does not load it; a single one is taken whatever its name.
bool FindNavEntry(const PakDirectory& directory, const char* map_path, std::size_t* index);

// True when name is "maps/" + map_name (see MapName) + ".nav", ignoring
// the case of ASCII letters, with "/" and "\" alike.
bool IsNavNamedAfterMap(const char* name, std::size_t length, const std::string& map_name);

// True when the text from the name's last "." to its end is ".nav", ignoring
// the case of ASCII letters.
bool HasNavExtension(const char* name, std::size_t length);

}  // namespace pakmender
