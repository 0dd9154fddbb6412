#include "run/nav_location.h"

#include <algorithm>
#include <cstdint>

#include "console/console.h"
#include "run/byte_range.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

void PrintTooShort() {
  Print(
      "Nav file is too short to hold its header. Cannot process.\n"
      "Generate the nav file again in the game, pack it, then run Pakmender again.\n");
}

void PrintEncrypted() {
  Print(
      "Nav file is encrypted. Cannot process.\n"
      "Pack the nav file again stored, without a password, then run Pakmender again.\n");
}

}  // namespace

bool LocateNavEntry(MapStream& stream, const MapLayout& map, const PakEntry& entry,
                    LocatedNav* nav) {
  const ZipFileHeader& central = entry.header;
  // An encrypted entry's data are not the nav's bytes: a length written
  // there would only garble them.
  if ((central.flags & ZIP_ENCRYPTED_FLAG) != 0) {
    PrintEncrypted();
    return false;
  }
  // Only a stored entry can be patched in place: any other method's data
  // are not the nav's bytes, whatever its sizes say.
  if (central.compression_method != ZIP_STORED_METHOD) {
    Print(
        "Nav file is compressed! Cannot process.\n"
        "Pack the nav file again stored (no compression), then run Pakmender again.\n");
    return false;
  }
  if (central.compressed_size != central.uncompressed_size) {
    PrintCorruptPakfile("Corrupt pakfile - stored nav file sizes differ in its ZipFileHeader.\n");
    return false;
  }

  const std::int64_t local_position =
      std::int64_t{map.pakfile().offset} + central.local_header_offset;
  std::uint8_t local_bytes[kZipLocalFileHeaderSize];
  if (!ReadMapExact(stream, local_position, local_bytes, sizeof local_bytes)) {
    PrintShortRead(stream);
    return false;
  }
  const ZipLocalFileHeader local = DecodeZipLocalFileHeader(local_bytes);
  if (local.signature != ZIP_LOCAL_FILE_HEADER_SIGNATURE) {
    PrintCorruptPakfile("Corrupt pakfile - error in ZipLocalFileHeader signature.\n");
    return false;
  }
  if ((local.flags & ZIP_ENCRYPTED_FLAG) != 0) {
    PrintEncrypted();
    return false;
  }
  // With a data descriptor the headers' CRC-32 and sizes are not the ones
  // that readers check, so patching them would not repair the entry.
  if (((central.flags | local.flags) & ZIP_DATA_DESCRIPTOR_FLAG) != 0) {
    Print(
        "Nav file has a trailing data descriptor. Cannot process.\n"
        "Pack the nav file again with another tool or setting, then run Pakmender again.\n");
    return false;
  }
  // A reader takes the method from either header: they must agree.
  if (local.compression_method != central.compression_method) {
    PrintCorruptPakfile("Corrupt pakfile - nav file method differs in ZipLocalFileHeader.\n");
    return false;
  }
  if (local.compressed_size != central.compressed_size ||
      local.uncompressed_size != central.uncompressed_size) {
    PrintCorruptPakfile(
        "Corrupt pakfile - nav file sizes differ between ZipFileHeader and ZipLocalFileHeader.\n");
    return false;
  }

  const std::uint32_t size = local.uncompressed_size;
  const std::size_t local_length =
      kZipLocalFileHeaderSize + std::size_t{local.name_length} + local.extra_length;
  const std::int64_t data_position = local_position + static_cast<std::int64_t>(local_length);
  if (data_position + size > map.map_length) {
    PrintUnexpectedEnd();
    return false;
  }
  // The local name and extra field are read too, though only their lengths
  // are used, so that a change in them while the question waits is seen
  // when the reads are made again.
  for (std::int64_t at = local_position + static_cast<std::int64_t>(kZipLocalFileHeaderSize);
       at < data_position;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(kMapBlockSize, data_position - at));
    if (ReadMapBlock(stream, at, wanted).count != wanted) {
      PrintShortRead(stream);
      return false;
    }
    at += static_cast<std::int64_t>(wanted);
  }

  // A correction writes into the local header, the data and the central
  // header, so all three must be the Pakfile's own bytes; and the central
  // header's CRC-32 must not lie in the bytes that the CRC-32 covers.
  const std::int64_t lump_first = std::max<std::int64_t>(map.pakfile().offset, 0);
  const std::int64_t lump_end = std::min<std::int64_t>(
      std::int64_t{map.pakfile().offset} + map.pakfile().length, map.map_length);
  const std::int64_t entry_end = data_position + size;
  const std::int64_t central_end =
      entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize);
  if (local_position < lump_first || entry_end > lump_end || entry.header_position < lump_first ||
      central_end > lump_end) {
    PrintCorruptPakfile("Corrupt pakfile - nav file lies outside the Pakfile lump.\n");
    return false;
  }
  // The central record counts whole, with its name, extra field and comment:
  // a written field there would change the very name that finds the nav.
  if (Overlap(CentralRecordOf(entry), {local_position, entry_end})) {
    PrintCorruptPakfile("Corrupt pakfile - nav file overlaps its ZipFileHeader.\n");
    return false;
  }
  if (size < kNavShortHeaderSize) {
    PrintTooShort();
    return false;
  }
  nav->local_position = local_position;
  nav->data_position = data_position;
  nav->size = size;
  nav->local_crc = local.crc32;
  return true;
}

bool ReadNavHeader(MapStream& stream, const LocatedNav& entry, NavHeader* nav) {
  // A nav too short for the long header leaves its last bytes zero.
  std::uint8_t header_bytes[kNavLongHeaderSize] = {};
  const std::size_t header_size = std::min<std::size_t>(entry.size, kNavLongHeaderSize);
  if (!ReadMapExact(stream, entry.data_position, header_bytes, header_size)) {
    PrintShortRead(stream);
    return false;
  }
  *nav = DecodeNavHeader(header_bytes);
  if (nav->signature != NAV_SIGNATURE) {
    Print(
        "Invalid nav file signature - expecting %X, got %X\n"
        "Generate the nav file again in the game, pack it, then run Pakmender again.\n",
        NAV_SIGNATURE, nav->signature);
    return false;
  }
  Print("Nav file signature is valid.\n");
  Print("Nav file version is %d.\n", nav->version);
  if (nav->version < NAV_FIRST_VERSION_WITH_MAP_LENGTH) {
    Print(
        "Nav file version %d does not record the BSP length. Cannot process.\n"
        "Nothing to correct: to have a current nav file, generate it again in the game.\n",
        nav->version);
    return false;
  }
  if (nav->version >= NAV_FIRST_VERSION_WITH_SUB_VERSION && entry.size < kNavLongHeaderSize) {
    PrintTooShort();
    return false;
  }
  Print("BSP length stored in nav file is %d bytes.\n", nav->map_length);
  return true;
}

}  // namespace pakmender
