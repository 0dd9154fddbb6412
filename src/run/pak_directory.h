// The Pakfile's central directory: finding it inside lump 40, reading every
// entry into memory, and choosing the navigation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapfile/map_file.h"
#include "records/bsp_header.h"
#include "records/zip_records.h"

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

// The entries whose navigation files the run checks.
struct NavChoice {
  std::vector<std::size_t> indices;  // in directory order
  bool named_after_map = false;      // they have the name the game loads
};

// Chooses the navigation files the game may load for the map at map_path:
// every entry named "maps/<map name>.nav" (see IsNavNamedAfterMap), in
// directory order, since the game keeps them all and which one it reads is
// not defined; where none is, the first entry whose name ends in ".nav" in
// any letter case, which the game does not load. Prints that there is none
// and gives false when no name so ends.
bool FindNavEntries(const PakDirectory& directory, const char* map_path, NavChoice* choice);

// Names the k-th chosen entry; after the first, warns that several entries
// have the name the game loads, or that the game does not load this one.
void PrintFoundNav(const PakDirectory& directory, const NavChoice& choice, std::size_t k,
                   const char* map_path);

// True when name is "maps/" + map_name (see MapName) + ".nav", ignoring
// the case of ASCII letters, with "/" and "\" alike.
bool IsNavNamedAfterMap(const char* name, std::size_t length, const std::string& map_name);

// True when the text from the name's last "." to its end is ".nav", ignoring
// the case of ASCII letters.
bool HasNavExtension(const char* name, std::size_t length);

}  // namespace pakmender
