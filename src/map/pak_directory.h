// The Pakfile's central directory: finding it inside lump 40, reading every
// entry into memory, and choosing the navigation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "map/map_file.h"
#include "map/zip_records.h"

// Where lump 40 lies in the map file. Offsets stored inside the Pakfile count
// from this offset.
struct PakfileLump {
  std::int32_t offset;
  std::int32_t length;
};

// One central directory entry.
struct PakEntry {
  ZipFileHeader header;
  std::unique_ptr<char[]> name;  // header.name_length bytes as stored, then a NUL
  std::int64_t header_position;  // absolute offset of the header in the map file
};

// The central directory, entries in archive order.
struct PakDirectory {
  std::unique_ptr<PakEntry[]> entries;
  std::size_t count = 0;
};

// Prints the message for a Pakfile record or entry that the file ends
// before, or that cannot be read in full.
void PrintUnexpectedEnd();

// Finds the end of central directory record, searching back from the lump's
// end, and reads every entry with its name. On failure prints the reason and
// gives false. map_length bounds every read and allocation.
bool ReadPakDirectory(MapStream& stream, const PakfileLump& lump, std::int64_t map_length,
                      PakDirectory* directory);

// Gives the index of the first entry whose name ends in ".nav" in any letter
// case, and names it; or prints that there is none and gives false.
bool FindNavEntry(const PakDirectory& directory, std::size_t* index);

// True when the text from the name's last "." to its end is ".nav", ignoring
// the case of ASCII letters.
bool HasNavExtension(const char* name, std::size_t length);
