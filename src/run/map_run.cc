#include "run/map_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>

#include "console/console.h"
#include "mapfile/map_name.h"
#include "mapfile/map_stream.h"
#include "records/bsp_header.h"
#include "records/file_signatures.h"
#include "run/map_messages.h"
#include "run/nav_correction.h"
#include "run/pak_directory.h"
#include "text/printable_text.h"

namespace pakmender {

namespace {

// The line after "Cannot open": why, and what to do; for a failure of
// another kind, the system's reason, where it gives one.
void PrintWhyNotOpened(MapOpenResult result, const std::string& reason) {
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
    case MapOpenResult::kNotAFile:
      Print("That is not a map file: give Pakmender a map file.\n");
      break;
    case MapOpenResult::kOtherFailure:
      if (!reason.empty()) {
        Print("The system says: %s.\n", PrintableText(reason.data(), reason.size()).c_str());
      }
      break;
    case MapOpenResult::kOpened:
      break;
  }
}

// The lowest-numbered lump that holds bytes and ends past the file's end,
// or -1 for none. Such a lump says that the file is cut short: a download
// that stopped early, as a rule.
int LumpPastTheEnd(const BspHeader& header, std::int64_t length, std::int64_t* lump_end) {
  for (int lump = 0; lump < kBspLumpCount; ++lump) {
    const BspLump& at = header.lumps[lump];
    const std::int64_t end = std::int64_t{at.offset} + at.length;
    if (at.length > 0 && end > length) {
      *lump_end = end;
      return lump;
    }
  }
  return -1;
}

// The run over the map at path, through stream.
void RunOverMap(const char* path, const MapIo& io, MapStream& stream) {
  // The path as the terminal may show it: a file name cannot send escape
  // sequences either.
  const std::string shown_path = PrintablePath(path);
  // Opened for writing too, even when nothing will be written: a map that
  // cannot be corrected is refused before any question is asked.
  std::string reason;
  const MapOpenResult opened = OpenMapStream(io, path, &stream, &reason);
  if (opened != MapOpenResult::kOpened) {
    Print("Cannot open %s for read.\n", shown_path.c_str());
    PrintWhyNotOpened(opened, reason);
    return;
  }
  Print("Reading %s...\n", shown_path.c_str());
  // The name that names the nav the game loads, worked out once: on
  // Windows it takes calls of the file system.
  const std::string map_name = MapName(path);
  // Whatever is read from here to the question is kept, to be compared
  // with the map after the answer.
  StartMapReadLog(stream);

  // Bytes past the end of a short file read as zero.
  std::uint8_t header_bytes[kBspHeaderSize] = {};
  const std::size_t header_read = ReadMapAt(stream, 0, header_bytes, sizeof header_bytes);
  // A header that came short is that of a short file, which its length
  // tells; a read that failed, or came short of a longer file, tells
  // nothing of the map.
  std::int64_t short_length = -1;
  if (!stream.read_failed && header_read < sizeof header_bytes) {
    MeasureMap(stream, &short_length);
  }
  if (stream.read_failed || (header_read < sizeof header_bytes &&
                             short_length >= static_cast<std::int64_t>(kBspHeaderSize))) {
    PrintReadFailure(stream);
    return;
  }
  const BspHeader header = DecodeBspHeader(header_bytes);
  if (header.ident != BSP_IDENT) {
    Print("Unrecognised BSP file: %X != %X.\n", header.ident, BSP_IDENT);
    if (short_length == 0) {
      Print("The file is empty.\n");
      return;
    }
    // Told by the bytes read alone: the zeros after a short file's end
    // would complete signatures that end in zeros.
    const char* what_it_is = FileSignatureLine(header_bytes, header_read);
    if (what_it_is != nullptr) {
      Print("%s", what_it_is);
    } else {
      Print("A Source map begins with VBSP, and this file does not: give Pakmender a map.\n");
    }
    return;
  }
  if (short_length >= 0 && short_length < static_cast<std::int64_t>(kBspHeaderSize)) {
    Print(
        "The map looks cut short: its header needs 1036 bytes, and the file holds only %lld "
        "bytes. Get a complete copy of the map: a download may have stopped early.\n",
        static_cast<long long>(short_length));
    return;
  }
  if (header.version != BSP_VERSION) {
    Print(
        "Unrecognised BSP version: found %d, looking for %d.\n"
        "Pakmender corrects version 19 maps only: this one was built for another Source engine "
        "branch, or its header is damaged.\n",
        header.version, BSP_VERSION);
    return;
  }

  MapLayout map = {};
  std::copy(std::begin(header.lumps), std::end(header.lumps), std::begin(map.lumps));
  const PakfileLump& pakfile = map.pakfile();
  if (pakfile.length == 0) {
    Print(
        "File has zero-length pakfile lump. No Nav file to check.\n"
        "Pack the nav file in as maps/%s.nav, then run Pakmender again.\n",
        ShownMapName(map_name).c_str());
    return;
  }
  // Such a lump begins before the file does: no reader can take the Pakfile
  // from it.
  if (pakfile.offset < 0) {
    Print("File has a pakfile lump at a negative offset. Cannot process.\n");
    return;
  }

  std::int64_t length = 0;
  if (!MeasureMap(stream, &length)) {
    PrintReadFailure(stream);
    return;
  }
  // The navigation file records the length as a signed 32-bit number.
  if (length > INT32_MAX) {
    Print("BSP file is 2 GiB or larger. Cannot process.\n");
    return;
  }
  map.map_length = static_cast<std::int32_t>(length);
  Print("BSP file length is %d bytes.\n", map.map_length);
  std::int64_t lump_end = 0;
  const int cut_lump = LumpPastTheEnd(header, length, &lump_end);
  if (cut_lump >= 0) {
    Print(
        "The map looks cut short: its lump %d ends at byte %lld, and the file holds only %lld "
        "bytes. Get a complete copy of the map: a download may have stopped early.\n",
        cut_lump, static_cast<long long>(lump_end), static_cast<long long>(length));
    return;
  }

  PakDirectory directory;
  if (!ReadPakDirectory(stream, pakfile, map.map_length, &directory)) return;
  NavChoice choice;
  if (!FindNavEntries(directory, map_name, &choice)) return;
  CorrectNavEntries(stream, map, directory, choice, map_name);
}

}  // namespace

void ProcessMapFile(const char* path) { ProcessMapFile(path, PlatformMapIo()); }

void ProcessMapFile(const char* path, const MapIo& io) {
  MapStream stream;
  // The allocations whose size the map sets are made so that a failure is
  // seen and told where it happens; any other that fails ends the run
  // here, with what the map may then hold.
  try {
    RunOverMap(path, io, stream);
  } catch (const std::bad_alloc&) {
    if (stream.written) {
      PrintNotConfirmed();
    } else {
      PrintOutOfMemory();
    }
  }
}

}  // namespace pakmender
