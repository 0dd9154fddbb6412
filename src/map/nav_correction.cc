#include "map/nav_correction.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "console/console.h"
#include "map/byte_order.h"

namespace {

constexpr std::size_t kCrcBlockSize = 64 * 1024;

void PrintTooShort() { Print("Nav file is too short to hold its header. Cannot process.\n"); }

// The CRC-32 of the entry's size bytes at data_position as they will be once
// the four bytes at length_offset hold new_length. Reads the data in blocks,
// so memory stays bounded whatever the entry's size. False if a read fails.
bool ComputeCorrectedCrc(MapStream& stream, std::int64_t data_position, std::uint32_t size,
                         std::size_t length_offset, std::int32_t new_length, std::uint32_t* crc) {
  std::uint8_t patch[4];
  StoreLe32(patch, static_cast<std::uint32_t>(new_length));
  static std::uint8_t block[kCrcBlockSize];
  std::uint32_t register_value;
  Crc32Init(register_value);
  for (std::size_t done = 0; done < size;) {
    const std::size_t take = std::min<std::size_t>(kCrcBlockSize, size - done);
    if (!ReadMapExact(stream, data_position + static_cast<std::int64_t>(done), block, take)) {
      return false;
    }
    for (std::size_t i = 0; i < sizeof patch; ++i) {
      const std::size_t at = length_offset + i;
      if (at >= done && at < done + take) block[at - done] = patch[i];
    }
    Crc32Update(register_value, block, take);
    done += take;
  }
  Crc32Final(register_value);
  *crc = register_value;
  return true;
}

}  // namespace

std::size_t NavMapLengthOffset(std::int32_t version) {
  return version >= kNavFirstVersionWithSubVersion ? 12 : 8;
}

bool CorrectNavEntry(MapStream& stream, const PakfileLump& lump, const PakEntry& entry,
                     std::int32_t map_length) {
  const ZipFileHeader& central = entry.header;
  // Only a stored entry can be patched in place. The method field is not
  // consulted: equal sizes count as stored.
  if (central.compressed_size != central.uncompressed_size) {
    Print("Nav file is compressed! Cannot process.\n");
    return false;
  }

  const std::int64_t local_position = std::int64_t{lump.offset} + central.local_header_offset;
  std::uint8_t local_bytes[kZipLocalFileHeaderSize];
  if (!ReadMapExact(stream, local_position, local_bytes, sizeof local_bytes)) {
    PrintUnexpectedEnd();
    return false;
  }
  const ZipLocalFileHeader local = DecodeZipLocalFileHeader(local_bytes);
  if (local.signature != kZipLocalFileHeaderSignature) {
    Print("Corrupt pakfile - error in ZipLocalFileHeader signature.\n");
    return false;
  }
  // With a data descriptor the headers' CRC-32 and sizes are not the ones
  // that readers check, so patching them would not repair the entry.
  if (((central.flags | local.flags) & kZipDataDescriptorFlag) != 0) {
    Print("Nav file has a trailing data descriptor. Cannot process.\n");
    return false;
  }
  if (local.compressed_size != central.compressed_size ||
      local.uncompressed_size != central.uncompressed_size) {
    Print(
        "Corrupt pakfile - nav file sizes differ between ZipFileHeader and ZipLocalFileHeader.\n");
    return false;
  }

  const std::uint32_t size = local.uncompressed_size;
  const std::int64_t data_position = local_position +
                                     static_cast<std::int64_t>(kZipLocalFileHeaderSize) +
                                     local.name_length + local.extra_length;
  if (data_position + size > map_length) {
    PrintUnexpectedEnd();
    return false;
  }
  // A correction writes into the local header, the data and the central
  // header, so all three must be the Pakfile's own bytes; and the central
  // header's CRC-32 must not lie in the bytes that the CRC-32 covers.
  const std::int64_t lump_first = std::max<std::int64_t>(lump.offset, 0);
  const std::int64_t lump_end =
      std::min<std::int64_t>(std::int64_t{lump.offset} + lump.length, map_length);
  const std::int64_t entry_end = data_position + size;
  const std::int64_t central_end =
      entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize);
  if (local_position < lump_first || entry_end > lump_end || entry.header_position < lump_first ||
      central_end > lump_end) {
    Print("Corrupt pakfile - nav file lies outside the Pakfile lump.\n");
    return false;
  }
  if (entry.header_position < entry_end && central_end > local_position) {
    Print("Corrupt pakfile - nav file overlaps its ZipFileHeader.\n");
    return false;
  }
  if (size < kNavShortHeaderSize) {
    PrintTooShort();
    return false;
  }

  std::uint8_t nav_bytes[kNavLongHeaderSize] = {};
  const std::size_t header_size = std::min<std::size_t>(size, kNavLongHeaderSize);
  if (!ReadMapExact(stream, data_position, nav_bytes, header_size)) {
    PrintUnexpectedEnd();
    return false;
  }
  NavHeader nav = {};
  nav.signature = LoadLe32(nav_bytes + 0);
  if (nav.signature != NAV_SIGNATURE) {
    Print("Invalid nav file signature - expecting %X, got %X\n", NAV_SIGNATURE, nav.signature);
    return false;
  }
  Print("Nav file signature is valid.\n");
  nav.version = LoadLe32Signed(nav_bytes + 4);
  Print("Nav file version is %d.\n", nav.version);
  if (nav.version < kNavFirstVersionWithMapLength) {
    Print("Nav file version %d does not record the BSP length. Cannot process.\n", nav.version);
    return false;
  }
  if (nav.version >= kNavFirstVersionWithSubVersion) {
    if (size < kNavLongHeaderSize) {
      PrintTooShort();
      return false;
    }
    nav.sub_version = LoadLe32(nav_bytes + 8);
  }
  const std::size_t length_offset = NavMapLengthOffset(nav.version);
  nav.map_length = LoadLe32Signed(nav_bytes + length_offset);
  Print("BSP length stored in nav file is %d bytes.\n", nav.map_length);

  if (nav.map_length == map_length) {
    Print("Stored nav file is already correct.\n");
    return true;
  }
  Print("Stored nav file is incorrect.\nWrite the corrected nav file? (Y/N)\n");
  if (!AskYesNo()) {
    Print("Aborting.\n");
    return false;
  }

  // Everything is read before the first byte is written, so that a failed
  // read can never leave the new length beside the old CRC-32.
  std::uint32_t crc = 0;
  if (!ComputeCorrectedCrc(stream, data_position, size, length_offset, map_length, &crc)) {
    PrintUnexpectedEnd();
    return false;
  }

  std::uint8_t length_bytes[4];
  StoreLe32(length_bytes, static_cast<std::uint32_t>(map_length));
  if (!WriteMapAt(stream, data_position + static_cast<std::int64_t>(length_offset), length_bytes,
                  sizeof length_bytes)) {
    Print("Error writing updated nav file.\n");
    return false;
  }
  Print("Wrote updated nav file.\nCalculating new CRC...\n");
  Print("Writing new CRC...\n");

  // The local header first, then the central directory's copy.
  std::uint8_t crc_bytes[4];
  StoreLe32(crc_bytes, crc);
  const bool written =
      WriteMapAt(stream, local_position + static_cast<std::int64_t>(kLocalCrcOffset), crc_bytes,
                 sizeof crc_bytes) &&
      WriteMapAt(stream, entry.header_position + static_cast<std::int64_t>(kCentralCrcOffset),
                 crc_bytes, sizeof crc_bytes);
  const bool closed = SyncAndCloseMap(stream);
  if (!written || !closed) {
    Print("Error writing new CRC.\n");
    return false;
  }
  Print("Done.\n");
  return true;
}
