#include "map/map_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "console/console.h"
#include "map/bsp_header.h"
#include "map/file_signatures.h"
#include "map/nav_correction.h"
#include "map/pak_directory.h"

namespace pakmender {

namespace {

// The line after "Cannot open": why, and what to do. A failure with no
// reason the user can act on gets none.
void PrintWhyNotOpened(MapOpenResult result) {
  switch (result) {
    case MapOpenResult::kNoFile:
      Print("There is no file at that path.\n");
      break;
    case MapOpenResult::kFolder:
      Print("That is a folder, not a map file.\n");
      break;
    case MapOpenResult::kNotWritable:
      Print("The map is read-only, or this user may not open it for writing.\n");
      break;
    case MapOpenResult::kInUse:
      Print(
          "Another program has the map open: close it (the game, an editor or a packing tool) "
          "and run Pakmender again.\n");
      break;
    case MapOpenResult::kOpened:
    case MapOpenResult::kOtherFailure:
      break;
  }
}

}  // namespace

void ProcessMapFile(const char* path) { ProcessMapFile(path, PlatformMapIo()); }

void ProcessMapFile(const char* path, const MapIo& io) {
  // The path as the terminal may show it: a file name cannot send escape
  // sequences either.
  const std::string shown_path = PrintablePath(path);
  MapStream stream;
  // Opened for writing too, even when nothing will be written: a map that
  // cannot be corrected is refused before any question is asked.
  const MapOpenResult opened = OpenMapStream(io, path, &stream);
  if (opened != MapOpenResult::kOpened) {
    Print("Cannot open %s for read.\n", shown_path.c_str());
    PrintWhyNotOpened(opened);
    return;
  }
  Print("Reading %s...\n", shown_path.c_str());
  // Whatever is read from here to the question is kept, to be compared
  // with the map after the answer.
  StartMapReadLog(stream);

  // Bytes past the end of a short file read as zero.
  std::uint8_t header_bytes[kBspHeaderSize] = {};
  const std::size_t header_read = ReadMapAt(stream, 0, header_bytes, sizeof header_bytes);
  const BspHeader header = DecodeBspHeader(header_bytes);
  if (header.ident != BSP_IDENT) {
    Print("Unrecognised BSP file: %X != %X.\n", header.ident, BSP_IDENT);
    // Told by the bytes read alone: the zeros after a short file's end
    // would complete signatures that end in zeros.
    const char* what_it_is = FileSignatureLine(header_bytes, header_read);
    if (what_it_is != nullptr) Print("%s", what_it_is);
    return;
  }
  if (header.version != BSP_VERSION) {
    Print("Unrecognised BSP version: found %d, looking for %d.\n", header.version, BSP_VERSION);
    return;
  }

  MapAsRead map = {};
  map.lump = {header.lumps[PAKFILE_LUMP].offset, header.lumps[PAKFILE_LUMP].length};
  std::copy(std::begin(header.lumps), std::end(header.lumps), std::begin(map.lumps));
  if (map.lump.length == 0) {
    Print("File has zero-length pakfile lump. No Nav file to check.\n");
    return;
  }
  // Such a lump begins before the file does: no reader can take the Pakfile
  // from it.
  if (map.lump.offset < 0) {
    Print("File has a pakfile lump at a negative offset. Cannot process.\n");
    return;
  }

  std::int64_t length = 0;
  if (!MeasureMap(stream, &length)) {
    Print("Cannot open %s for read.\n", shown_path.c_str());
    return;
  }
  // The navigation file records the length as a signed 32-bit number.
  if (length > INT32_MAX) {
    Print("BSP file is 2 GiB or larger. Cannot process.\n");
    return;
  }
  map.map_length = static_cast<std::int32_t>(length);
  Print("BSP file length is %d bytes.\n", map.map_length);

  PakDirectory directory;
  if (!ReadPakDirectory(stream, map.lump, map.map_length, &directory)) return;
  NavChoice choice;
  if (!FindNavEntries(directory, path, &choice)) return;
  CorrectNavEntries(stream, map, directory, choice, path);
}

}  // namespace pakmender
