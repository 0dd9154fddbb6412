#include "map/nav_correction.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "checksum/crc32.h"
#include "console/console.h"
#include "map/byte_order.h"
#include "map/map_messages.h"

namespace pakmender {

namespace {

constexpr std::size_t kCrcBlockSize = std::size_t{64} * 1024;
// The overlap check reads the local headers near the written fields in
// blocks of this size, not one read per entry.
constexpr std::size_t kLocalHeaderBlockSize = std::size_t{64} * 1024;
// The most that a local header's name and extra field can add to it.
constexpr std::int64_t kMaxLocalNameAndExtra = std::int64_t{2} * 0xFFFF;

void PrintTooShort() { Print("Nav file is too short to hold its header. Cannot process.\n"); }

void PrintOverlapsAnother() {
  Print("Corrupt pakfile - nav file overlaps another entry or record.\n");
}

void PrintChanged() {
  Print("Map file changed while waiting for the answer. Nothing was written.\n");
}

// Byte ranges of the map file, from first up to end (not included).
struct Span {
  std::int64_t first;
  std::int64_t end;
};

bool Overlap(const Span& a, const Span& b) { return a.first < b.end && b.first < a.end; }

// Where the chosen entry's bytes lie, and the bytes read to find them.
struct NavEntryBytes {
  std::int64_t local_position;            // absolute offset of the local header
  std::vector<std::uint8_t> local_bytes;  // the local header, its name and extra field
  std::int64_t data_position;             // absolute offset of the data
  std::uint32_t size;                     // the data's size, equal in both headers
  std::uint32_t local_crc;                // the local header's CRC-32
};

// The 4-byte fields a correction writes, in the order written: the recorded
// length, then the CRC-32 in the local header, then in the central header.
// A correction of the CRC-32 alone, which finishes one that was cut short
// after the length had been written, writes the last two.
enum FieldIndex : std::size_t { kLengthField, kLocalCrcField, kCentralCrcField, kFieldCount };

struct WrittenFields {
  Span spans[kFieldCount];
  std::size_t first;  // kLengthField, or kLocalCrcField for the CRC-32 alone
};

WrittenFields FieldsOf(const PakEntry& entry, const NavEntryBytes& nav, std::size_t length_offset,
                       bool with_length) {
  const std::int64_t length_at = nav.data_position + static_cast<std::int64_t>(length_offset);
  const std::int64_t local_crc_at = nav.local_position + static_cast<std::int64_t>(kLocalCrcOffset);
  const std::int64_t central_crc_at =
      entry.header_position + static_cast<std::int64_t>(kCentralCrcOffset);
  return {{{length_at, length_at + 4},
           {local_crc_at, local_crc_at + 4},
           {central_crc_at, central_crc_at + 4}},
          with_length ? kLengthField : kLocalCrcField};
}

// A central record's whole extent: its fixed part, name, extra field and
// comment.
Span CentralRecordOf(const PakEntry& entry) {
  const ZipFileHeader& header = entry.header;
  return {entry.header_position,
          entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize) +
              header.name_length + header.extra_length + header.comment_length};
}

bool HitsWrittenField(const WrittenFields& fields, const Span& span) {
  return std::any_of(std::begin(fields.spans) + fields.first, std::end(fields.spans),
                     [&span](const Span& field) { return Overlap(field, span); });
}

// Step 1: the entry's local header and data, checked to be a stored entry
// whose bytes lie inside the Pakfile lump, clear of its own central header,
// and long enough for a navigation header.
bool LocateNavEntry(MapStream& stream, const MapAsRead& map, const PakEntry& entry,
                    NavEntryBytes* nav) {
  const ZipFileHeader& central = entry.header;
  // Only a stored entry can be patched in place. The method field is not
  // consulted: equal sizes count as stored.
  if (central.compressed_size != central.uncompressed_size) {
    Print("Nav file is compressed! Cannot process.\n");
    return false;
  }

  const std::int64_t local_position = std::int64_t{map.lump.offset} + central.local_header_offset;
  std::uint8_t local_bytes[kZipLocalFileHeaderSize];
  if (!ReadMapExact(stream, local_position, local_bytes, sizeof local_bytes)) {
    PrintUnexpectedEnd();
    return false;
  }
  const ZipLocalFileHeader local = DecodeZipLocalFileHeader(local_bytes);
  if (local.signature != ZIP_LOCAL_FILE_HEADER_SIGNATURE) {
    Print("Corrupt pakfile - error in ZipLocalFileHeader signature.\n");
    return false;
  }
  // With a data descriptor the headers' CRC-32 and sizes are not the ones
  // that readers check, so patching them would not repair the entry.
  if (((central.flags | local.flags) & ZIP_DATA_DESCRIPTOR_FLAG) != 0) {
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
  const std::size_t local_length =
      kZipLocalFileHeaderSize + std::size_t{local.name_length} + local.extra_length;
  const std::int64_t data_position = local_position + static_cast<std::int64_t>(local_length);
  if (data_position + size > map.map_length) {
    PrintUnexpectedEnd();
    return false;
  }
  // The local header is kept whole, with its name and extra field, so that
  // a change while the question waits can be seen.
  nav->local_bytes.assign(local_bytes, local_bytes + sizeof local_bytes);
  nav->local_bytes.resize(local_length);
  if (!ReadMapExact(stream, local_position + static_cast<std::int64_t>(kZipLocalFileHeaderSize),
                    nav->local_bytes.data() + kZipLocalFileHeaderSize,
                    local_length - kZipLocalFileHeaderSize)) {
    PrintUnexpectedEnd();
    return false;
  }

  // A correction writes into the local header, the data and the central
  // header, so all three must be the Pakfile's own bytes; and the central
  // header's CRC-32 must not lie in the bytes that the CRC-32 covers.
  const std::int64_t lump_first = std::max<std::int64_t>(map.lump.offset, 0);
  const std::int64_t lump_end =
      std::min<std::int64_t>(std::int64_t{map.lump.offset} + map.lump.length, map.map_length);
  const std::int64_t entry_end = data_position + size;
  const std::int64_t central_end =
      entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize);
  if (local_position < lump_first || entry_end > lump_end || entry.header_position < lump_first ||
      central_end > lump_end) {
    Print("Corrupt pakfile - nav file lies outside the Pakfile lump.\n");
    return false;
  }
  // The central record counts whole, with its name, extra field and comment:
  // a written field there would change the very name that finds the nav.
  if (Overlap(CentralRecordOf(entry), {local_position, entry_end})) {
    Print("Corrupt pakfile - nav file overlaps its ZipFileHeader.\n");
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

// Step 2: the navigation header, read into header_bytes (header_size bytes
// of it) and decoded, with its lines printed. False, after its message, for
// a header that records no length that can be corrected.
bool ReadNavHeader(MapStream& stream, const NavEntryBytes& entry,
                   std::uint8_t (&header_bytes)[kNavLongHeaderSize], std::size_t* header_size,
                   NavHeader* nav) {
  *header_size = std::min<std::size_t>(entry.size, kNavLongHeaderSize);
  if (!ReadMapExact(stream, entry.data_position, header_bytes, *header_size)) {
    PrintUnexpectedEnd();
    return false;
  }
  *nav = DecodeNavHeader(header_bytes);
  if (nav->signature != NAV_SIGNATURE) {
    Print("Invalid nav file signature - expecting %X, got %X\n", NAV_SIGNATURE, nav->signature);
    return false;
  }
  Print("Nav file signature is valid.\n");
  Print("Nav file version is %d.\n", nav->version);
  if (nav->version < NAV_FIRST_VERSION_WITH_MAP_LENGTH) {
    Print("Nav file version %d does not record the BSP length. Cannot process.\n", nav->version);
    return false;
  }
  if (nav->version >= NAV_FIRST_VERSION_WITH_SUB_VERSION && entry.size < kNavLongHeaderSize) {
    PrintTooShort();
    return false;
  }
  Print("BSP length stored in nav file is %d bytes.\n", nav->map_length);
  return true;
}

// Step 3: no written byte may belong to another part of the map: the BSP
// header, the end record, or another entry's central record or local part
// (its local header, name, extra field and data). Only the local headers
// that could reach a written field are read, in blocks. False, after its
// message, when one does.
bool CheckWrittenFields(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                        std::size_t index, const WrittenFields& fields) {
  // The end record counts with its archive comment.
  const std::int64_t comment_length = DecodeZipDirectoryEnd(directory.end_bytes).comment_length;
  const Span fixed[] = {
      {0, static_cast<std::int64_t>(kBspHeaderSize)},
      {directory.end_position,
       directory.end_position + static_cast<std::int64_t>(kZipDirectoryEndSize) + comment_length},
  };
  if (std::any_of(std::begin(fixed), std::end(fixed),
                  [&fields](const Span& span) { return HitsWrittenField(fields, span); })) {
    PrintOverlapsAnother();
    return false;
  }

  // Local parts whose extent depends on their own header's name and extra
  // lengths: (local header position, compressed size).
  std::vector<std::pair<std::int64_t, std::int64_t>> to_read;
  for (std::size_t i = 0; i < directory.count; ++i) {
    if (i == index) continue;
    const PakEntry& other = directory.entries[i];
    const ZipFileHeader& header = other.header;
    const Span central = CentralRecordOf(other);
    const std::int64_t local = std::int64_t{map.lump.offset} + header.local_header_offset;
    const std::int64_t compressed = header.compressed_size;
    const std::int64_t fixed_end = local + static_cast<std::int64_t>(kZipLocalFileHeaderSize);
    const bool readable = local >= 0 && fixed_end <= map.map_length;
    // Where its local header cannot be read, the local part is the header
    // alone; otherwise it is at least the header and the data.
    const Span least = {local, readable ? fixed_end + compressed : fixed_end};
    if (HitsWrittenField(fields, central) || HitsWrittenField(fields, least)) {
      PrintOverlapsAnother();
      return false;
    }
    if (readable && HitsWrittenField(fields, {local, least.end + kMaxLocalNameAndExtra})) {
      to_read.emplace_back(local, compressed);
    }
  }

  std::sort(to_read.begin(), to_read.end());
  static std::uint8_t block[kLocalHeaderBlockSize];
  std::int64_t block_first = 0;
  std::size_t block_count = 0;
  for (const auto& [local, compressed] : to_read) {
    const std::int64_t in_block = local - block_first;
    if (block_count == 0 || in_block < 0 ||
        in_block + static_cast<std::int64_t>(kZipLocalFileHeaderSize) >
            static_cast<std::int64_t>(block_count)) {
      block_first = local;
      const std::size_t wanted = static_cast<std::size_t>(
          std::min<std::int64_t>(kLocalHeaderBlockSize, map.map_length - local));
      block_count = ReadMapAt(stream, local, block, wanted);
      if (block_count < kZipLocalFileHeaderSize) {
        PrintUnexpectedEnd();
        return false;
      }
    }
    const std::uint8_t* header = block + (local - block_first);
    const std::int64_t name_and_extra = std::int64_t{LoadLe16(header + 26)} + LoadLe16(header + 28);
    const Span part = {local, local + static_cast<std::int64_t>(kZipLocalFileHeaderSize) +
                                  name_and_extra + compressed};
    if (HitsWrittenField(fields, part)) {
      PrintOverlapsAnother();
      return false;
    }
  }
  return true;
}

// Step 4, after the yes: the map must still be the one the question was
// asked about: the file at its path, its length, and byte for byte lump
// 40's descriptor, the end record, the entry's central record and name, its
// local header with name and extra field, and the navigation header. False,
// after its message, when not.
bool ConfirmMapUnchanged(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                         const PakEntry& entry, const NavEntryBytes& nav,
                         const std::uint8_t* header_bytes, std::size_t header_size) {
  // A map renamed over, or removed, while the question waited is no longer
  // the one at the path: correcting the open file would change nothing the
  // user can see.
  if (!MapIsStillAtPath(stream)) {
    PrintChanged();
    return false;
  }
  std::int64_t length = 0;
  if (!MeasureMap(stream, &length)) {
    PrintUnexpectedEnd();
    return false;
  }
  if (length != map.map_length) {
    PrintChanged();
    return false;
  }
  const std::size_t name_length = entry.header.name_length;
  struct Region {
    std::int64_t position;
    const void* bytes;
    std::size_t size;
  };
  const Region regions[] = {
      {static_cast<std::int64_t>(kPakfileLumpDescriptorOffset), map.lump_descriptor, kBspLumpSize},
      {directory.end_position, directory.end_bytes, kZipDirectoryEndSize},
      {entry.header_position, entry.header_bytes, kZipFileHeaderSize},
      {entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize), entry.name.get(),
       name_length},
      {nav.local_position, nav.local_bytes.data(), nav.local_bytes.size()},
      {nav.data_position, header_bytes, header_size},
  };
  std::vector<std::uint8_t> now;
  for (const Region& region : regions) {
    now.resize(region.size);
    if (!ReadMapExact(stream, region.position, now.data(), region.size)) {
      PrintUnexpectedEnd();
      return false;
    }
    if (region.size > 0 && std::memcmp(now.data(), region.bytes, region.size) != 0) {
      PrintChanged();
      return false;
    }
  }
  return true;
}

// Step 5: the CRC-32 of the entry's data as it will be once the four bytes
// at length_offset hold new_length. Reads the data in blocks, so memory
// stays bounded whatever the entry's size. False, after its message, if a
// read fails.
bool ComputeCorrectedCrc(MapStream& stream, const NavEntryBytes& nav, std::size_t length_offset,
                         std::int32_t new_length, std::uint32_t* crc) {
  const std::int64_t data_position = nav.data_position;
  const std::uint32_t size = nav.size;
  std::uint8_t patch[4];
  StoreLe32(patch, static_cast<std::uint32_t>(new_length));
  static std::uint8_t block[kCrcBlockSize];
  std::uint32_t register_value;
  Crc32Init(register_value);
  for (std::size_t done = 0; done < size;) {
    const std::size_t take = std::min<std::size_t>(kCrcBlockSize, size - done);
    if (!ReadMapExact(stream, data_position + static_cast<std::int64_t>(done), block, take)) {
      PrintUnexpectedEnd();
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

// Step 5b: the search for the end record starts at the lump's end and takes
// the first signature it meets, so bytes after the end record must never
// come to read as one. True when the written values (the length, when it is
// written, and crc) form no signature at a position that the search tests
// before the end record's own; false, after its message, when they would or
// when the bytes around them cannot be read.
bool CheckNoEndSignatureWritten(MapStream& stream, const MapAsRead& map,
                                const PakDirectory& directory, const WrittenFields& fields,
                                std::uint32_t crc) {
  const std::int64_t first_searched = directory.end_position + 1;
  const std::int64_t last_searched =
      std::min<std::int64_t>(std::int64_t{map.lump.offset} + map.lump.length -
                                 static_cast<std::int64_t>(kZipDirectoryEndSize),
                             std::int64_t{map.map_length} - 4);
  std::uint8_t values[kFieldCount][4];
  StoreLe32(values[kLengthField], static_cast<std::uint32_t>(map.map_length));
  StoreLe32(values[kLocalCrcField], crc);
  StoreLe32(values[kCentralCrcField], crc);
  for (std::size_t f = fields.first; f < kFieldCount; ++f) {
    // The positions whose four bytes include a byte of this field.
    const std::int64_t low = std::max(first_searched, fields.spans[f].first - 3);
    const std::int64_t high = std::min(last_searched, fields.spans[f].end - 1);
    if (low > high) continue;
    std::uint8_t window[10];
    const std::size_t count = static_cast<std::size_t>(high - low) + 4;
    if (!ReadMapExact(stream, low, window, count)) {
      PrintUnexpectedEnd();
      return false;
    }
    // Every written field as it will be, in case two lie side by side.
    for (std::size_t g = fields.first; g < kFieldCount; ++g) {
      for (std::size_t i = 0; i < 4; ++i) {
        const std::int64_t at = fields.spans[g].first + static_cast<std::int64_t>(i) - low;
        if (at >= 0 && at < static_cast<std::int64_t>(count)) {
          window[at] = values[g][i];
        }
      }
    }
    for (std::size_t i = 0; i + 4 <= count; ++i) {
      if (LoadLe32(window + i) == ZIP_DIRECTORY_END_SIGNATURE) {
        PrintOverlapsAnother();
        return false;
      }
    }
  }
  return true;
}

// Step 6: the writes, the recorded length first (unless the CRC-32 alone is
// corrected), then the local header's CRC-32, then the central header's;
// then the sync and close. A run cut short after the length leaves a map
// whose CRC-32 does not match, which the next run finishes.
void WriteCorrection(MapStream& stream, const WrittenFields& fields, std::int32_t map_length,
                     std::uint32_t crc) {
  // From the first write through the sync no signal or console event cuts
  // the correction short: one that comes meanwhile acts once it is whole.
  SignalHold hold;
  if (fields.first == kLengthField) {
    std::uint8_t length_bytes[4];
    StoreLe32(length_bytes, static_cast<std::uint32_t>(map_length));
    if (!WriteMapAt(stream, fields.spans[kLengthField].first, length_bytes, sizeof length_bytes)) {
      Print("Error writing updated nav file.\n");
      return;
    }
    Print("Wrote updated nav file.\nCalculating new CRC...\n");
  }
  Print("Writing new CRC...\n");

  std::uint8_t crc_bytes[4];
  StoreLe32(crc_bytes, crc);
  const bool written =
      WriteMapAt(stream, fields.spans[kLocalCrcField].first, crc_bytes, sizeof crc_bytes) &&
      WriteMapAt(stream, fields.spans[kCentralCrcField].first, crc_bytes, sizeof crc_bytes);
  const bool closed = SyncAndCloseMap(stream);
  if (!written || !closed) {
    Print("Error writing new CRC.\n");
    return;
  }
  Print("Done.\n");
}

}  // namespace

void CorrectNavEntry(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                     std::size_t index) {
  const PakEntry& entry = directory.entries[index];
  NavEntryBytes nav_entry;
  if (!LocateNavEntry(stream, map, entry, &nav_entry)) return;
  std::uint8_t header_bytes[kNavLongHeaderSize] = {};
  std::size_t header_size = 0;
  NavHeader nav;
  if (!ReadNavHeader(stream, nav_entry, header_bytes, &header_size, &nav)) return;
  const std::size_t length_offset = NavMapLengthOffset(nav.version);
  const bool length_is_right = nav.map_length == map.map_length;
  std::uint32_t crc = 0;
  if (length_is_right) {
    // The length alone does not make the entry right: a correction cut
    // short after its first write leaves the CRC-32 of the old data.
    if (!ComputeCorrectedCrc(stream, nav_entry, length_offset, map.map_length, &crc)) return;
    if (nav_entry.local_crc == crc && entry.header.crc32 == crc) {
      Print("Stored nav file is already correct.\n");
      return;
    }
  }
  const WrittenFields fields = FieldsOf(entry, nav_entry, length_offset, !length_is_right);
  if (!CheckWrittenFields(stream, map, directory, index, fields)) return;
  // Only a field after the end record can make another one; then the new
  // CRC-32 is needed before the question.
  const bool after_end_record =
      std::any_of(std::begin(fields.spans) + fields.first, std::end(fields.spans),
                  [&directory](const Span& field) { return field.end > directory.end_position; });
  if (after_end_record) {
    if (!length_is_right &&
        !ComputeCorrectedCrc(stream, nav_entry, length_offset, map.map_length, &crc)) {
      return;
    }
    if (!CheckNoEndSignatureWritten(stream, map, directory, fields, crc)) return;
  }

  const char* question;
  if (length_is_right) {
    Print(
        "Stored nav file has the right length, but its CRC does not match its data.\n"
        "Write the corrected CRC? (Y/N)\n");
    question = "Write the corrected CRC? (Y/N)\n";
  } else {
    Print("Stored nav file is incorrect.\nWrite the corrected nav file? (Y/N)\n");
    question = "Write the corrected nav file? (Y/N)\n";
  }
  if (!AskYesNo(question)) {
    Print("Aborting.\n");
    return;
  }
  if (!ConfirmMapUnchanged(stream, map, directory, entry, nav_entry, header_bytes, header_size)) {
    return;
  }
  // Everything is read before the first byte is written, so that a failed
  // read can never leave the new length beside the old CRC-32; and the
  // CRC-32 is that of the data as it is now, after the wait.
  if (!ComputeCorrectedCrc(stream, nav_entry, length_offset, map.map_length, &crc)) return;
  // The data may have changed in place while the question waited, and the
  // CRC-32 with it.
  if (after_end_record && !CheckNoEndSignatureWritten(stream, map, directory, fields, crc)) return;
  WriteCorrection(stream, fields, map.map_length, crc);
}

}  // namespace pakmender
