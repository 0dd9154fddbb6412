#include "run/nav_correction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checksum/crc32.h"
#include "console/console.h"
#include "records/byte_order.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

// The most that a local header's name and extra field can add to it.
constexpr std::int64_t kMaxLocalNameAndExtra = std::int64_t{2} * 0xFFFF;

void PrintTooShort() { Print("Nav file is too short to hold its header. Cannot process.\n"); }

void PrintOverlapsAnother() {
  Print("Corrupt pakfile - nav file overlaps another entry or record.\n");
}

void PrintChanged() {
  Print("Map file changed while waiting for the answer. Nothing was written.\n");
}

void PrintUnexplainedCrc() {
  Print(
      "Nav file data does not match its stored CRCs, and no cut-short correction explains them. "
      "Cannot process.\n");
}

// Byte ranges of the map file, from first up to end (not included).
struct Span {
  std::int64_t first;
  std::int64_t end;
};

bool Overlap(const Span& a, const Span& b) { return a.first < b.end && b.first < a.end; }

// Where the chosen entry's bytes lie, and the bytes read to find them.
struct NavEntryBytes {
  std::int64_t local_position;  // absolute offset of the local header
  std::int64_t data_position;   // absolute offset of the data
  std::uint32_t size;           // the data's size, equal in both headers
  std::uint32_t local_crc;      // the local header's CRC-32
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
  // An encrypted entry's data are not the nav's bytes: a length written
  // there would only garble them.
  if ((central.flags & ZIP_ENCRYPTED_FLAG) != 0) {
    Print("Nav file is encrypted. Cannot process.\n");
    return false;
  }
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
  if ((local.flags & ZIP_ENCRYPTED_FLAG) != 0) {
    Print("Nav file is encrypted. Cannot process.\n");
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
  // The local name and extra field are read too, though only their lengths
  // are used, so that a change in them while the question waits is seen
  // when the reads are made again.
  std::vector<std::uint8_t> name_and_extra(local_length - kZipLocalFileHeaderSize);
  if (!name_and_extra.empty() &&
      !ReadMapExact(stream, local_position + static_cast<std::int64_t>(kZipLocalFileHeaderSize),
                    name_and_extra.data(), name_and_extra.size())) {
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

// Step 2: the navigation header, read and decoded, with its lines printed.
// False, after its message, for a header that records no length that can
// be corrected.
bool ReadNavHeader(MapStream& stream, const NavEntryBytes& entry, NavHeader* nav) {
  // A nav too short for the long header leaves its last bytes zero.
  std::uint8_t header_bytes[kNavLongHeaderSize] = {};
  const std::size_t header_size = std::min<std::size_t>(entry.size, kNavLongHeaderSize);
  if (!ReadMapExact(stream, entry.data_position, header_bytes, header_size)) {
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

// Step 4: no written byte may belong to another part of the map: the BSP
// header, another lump, the end record, or another entry's central record
// or local part (its local header, name, extra field and data). Only the
// local headers that could reach a written field are read, in blocks.
// False, after its message, when one does.
bool CheckWrittenFields(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                        std::size_t index, const WrittenFields& fields) {
  // The end record counts with its archive comment.
  const std::int64_t comment_length = DecodeZipDirectoryEnd(directory.end_bytes).comment_length;
  std::vector<Span> fixed = {
      {0, static_cast<std::int64_t>(kBspHeaderSize)},
      {directory.end_position,
       directory.end_position + static_cast<std::int64_t>(kZipDirectoryEndSize) + comment_length},
  };
  // Another lump's bytes are the game's, wherever the header puts them.
  for (int lump = 0; lump < kBspLumpCount; ++lump) {
    const BspLump& other = map.lumps[lump];
    if (lump == PAKFILE_LUMP || other.length <= 0) continue;
    fixed.push_back({other.offset, std::int64_t{other.offset} + other.length});
  }
  if (std::any_of(fixed.begin(), fixed.end(),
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
  MapBlock block = {nullptr, 0};
  std::int64_t block_first = 0;
  for (const auto& [local, compressed] : to_read) {
    const std::int64_t in_block = local - block_first;
    if (block.count == 0 || in_block < 0 ||
        in_block + static_cast<std::int64_t>(kZipLocalFileHeaderSize) >
            static_cast<std::int64_t>(block.count)) {
      block_first = local;
      block = ReadMapBlock(stream, local,
                           static_cast<std::size_t>(std::min<std::int64_t>(
                               kMapBlockSize, std::int64_t{map.map_length} - local)));
      if (block.count < kZipLocalFileHeaderSize) {
        PrintUnexpectedEnd();
        return false;
      }
    }
    const std::uint8_t* header = block.bytes + (local - block_first);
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

// The CRC-32s of the entry's data: as it stands, and as the correction
// leaves it, with the four bytes at length_offset holding the map's length.
struct NavCrcs {
  std::uint32_t data;
  std::uint32_t corrected;
};

// Step 3: both CRC-32s from one pass over the data in blocks, so that
// memory stays bounded whatever the entry's size: the data's own, and from
// it the corrected one, by the change of the length field alone. False,
// after its message, if a read fails.
bool ComputeNavCrcs(MapStream& stream, const NavEntryBytes& nav, std::size_t length_offset,
                    std::int32_t map_length, NavCrcs* crcs) {
  // The length field as it stands, gathered as its bytes pass.
  std::uint8_t stored[4] = {};
  std::uint32_t data_crc;
  Crc32Init(data_crc);
  for (std::size_t done = 0; done < nav.size;) {
    const std::size_t wanted = std::min<std::size_t>(kMapBlockSize, nav.size - done);
    const MapBlock block =
        ReadMapBlock(stream, nav.data_position + static_cast<std::int64_t>(done), wanted);
    if (block.count != wanted) {
      PrintUnexpectedEnd();
      return false;
    }
    Crc32Update(data_crc, block.bytes, block.count);
    for (std::size_t i = 0; i < sizeof stored; ++i) {
      const std::size_t at = length_offset + i;
      if (at >= done && at < done + block.count) stored[i] = block.bytes[at - done];
    }
    done += block.count;
  }
  Crc32Final(data_crc);
  // The header was read whole, so the field lies inside the data.
  const std::uint32_t difference = LoadLe32(stored) ^ static_cast<std::uint32_t>(map_length);
  const std::uint64_t bytes_after = std::uint64_t{nav.size} - length_offset - sizeof stored;
  *crcs = {data_crc, Crc32WithFieldChanged(data_crc, difference, bytes_after)};
  return true;
}

// The values a correction writes, one for each written field, in the order
// of the fields.
std::vector<MapPatch> PatchesOf(const WrittenFields& fields, std::int32_t map_length,
                                std::uint32_t crc) {
  std::vector<MapPatch> patches(kFieldCount - fields.first);
  for (std::size_t f = fields.first; f < kFieldCount; ++f) {
    MapPatch& patch = patches[f - fields.first];
    patch.offset = fields.spans[f].first;
    StoreLe32(patch.bytes, f == kLengthField ? static_cast<std::uint32_t>(map_length) : crc);
  }
  return patches;
}

// Step 5: the search for the end record starts at the lump's end and takes
// the first signature it meets, and other ZIP readers take the last one in
// the lump's tail: bytes after the end record must never come to read as
// one. True when the written values form no signature at any position
// after the end record whose four bytes lie in the lump; false, after its
// message, when they would or when the bytes around them cannot be read.
bool CheckNoEndSignatureWritten(MapStream& stream, const MapAsRead& map,
                                const PakDirectory& directory, std::span<const MapPatch> patches) {
  const std::int64_t first_searched = directory.end_position + 1;
  const std::int64_t last_searched =
      std::min<std::int64_t>(std::int64_t{map.lump.offset} + map.lump.length, map.map_length) - 4;
  for (const MapPatch& field : patches) {
    // The positions whose four bytes include a byte of this field.
    const std::int64_t low = std::max(first_searched, field.offset - 3);
    const std::int64_t high = std::min(last_searched, field.offset + 3);
    if (low > high) continue;
    std::uint8_t window[10];
    const std::size_t count = static_cast<std::size_t>(high - low) + 4;
    if (!ReadMapExact(stream, low, window, count)) {
      PrintUnexpectedEnd();
      return false;
    }
    // Every written field as it will be, in case two lie side by side.
    for (const MapPatch& written : patches) {
      for (std::size_t i = 0; i < sizeof written.bytes; ++i) {
        const std::int64_t at = written.offset + static_cast<std::int64_t>(i) - low;
        if (at >= 0 && at < static_cast<std::int64_t>(count)) window[at] = written.bytes[i];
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

// True when each byte of value equals the same byte of one of choices.
bool EachByteIsOneOf(std::uint32_t value, std::initializer_list<std::uint32_t> choices) {
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t byte = (value >> shift) & 0xFF;
    if (std::none_of(choices.begin(), choices.end(),
                     [&](std::uint32_t choice) { return ((choice >> shift) & 0xFF) == byte; })) {
      return false;
    }
  }
  return true;
}

// Step 6: what the stored CRC-32s say of the data. A stored CRC-32 equal
// to the data's, or to the one the correction writes, shows the data
// intact. Otherwise the data may be as a correction cut short leaves them:
// it writes the length, then each CRC-32, and syncs once, so that any of
// the three writes may have reached the disk, whole or in part. A stored
// CRC-32 that is still the old one is then that of the data with the
// length recorded before, L, in the length field: the one value there
// that gives it. Such a cut leaves each byte of the recorded length that
// of the map's length or of L; and on a nav that records the right length
// (which that tells nothing of) L is below the map's length, since packing
// the nav made the map grow. The candidates for the old CRC-32: the one
// both fields hold, or else the central one where the local one is torn
// over it (each byte the central one's, the data's or the corrected
// one's), then the local one where the central one is so torn over it.
// False, after its message, when no candidate gives such an L; else true,
// with *shown_length set to the first such L when the data are not
// otherwise intact.
bool CheckStoredCrcs(const NavEntryBytes& nav, const PakEntry& entry, const NavHeader& header,
                     std::size_t length_offset, std::int32_t map_length, const NavCrcs& crcs,
                     bool* has_shown_length, std::int32_t* shown_length) {
  *has_shown_length = false;
  const std::uint32_t local = nav.local_crc;
  const std::uint32_t central = entry.header.crc32;
  auto explains = [&crcs](std::uint32_t stored) {
    return stored == crcs.data || stored == crcs.corrected;
  };
  if (explains(local) || explains(central)) return true;
  std::uint32_t candidates[2];
  std::size_t candidate_count = 0;
  if (local == central) {
    candidates[candidate_count++] = central;
  } else {
    if (EachByteIsOneOf(local, {central, crcs.data, crcs.corrected})) {
      candidates[candidate_count++] = central;
    }
    if (EachByteIsOneOf(central, {local, crcs.data, crcs.corrected})) {
      candidates[candidate_count++] = local;
    }
  }
  const std::uint64_t bytes_after = nav.size - length_offset - 4;
  const auto recorded = static_cast<std::uint32_t>(header.map_length);
  const auto corrected = static_cast<std::uint32_t>(map_length);
  for (std::size_t i = 0; i < candidate_count; ++i) {
    const std::uint32_t length =
        recorded ^ Crc32FieldDifference(crcs.data ^ candidates[i], bytes_after);
    if (length > static_cast<std::uint32_t>(INT32_MAX)) continue;
    if (!EachByteIsOneOf(recorded, {corrected, length})) continue;
    if (recorded == corrected && length >= corrected) continue;
    *has_shown_length = true;
    *shown_length = static_cast<std::int32_t>(length);
    return true;
  }
  PrintUnexplainedCrc();
  return false;
}

// Step 7: the question as printed, and its prompt: the part that a
// terminal shows where standard output is a file, its lines after the
// first. The length that the stored CRC-32 was made for stands between the
// first line and the last where that tells the user something.
struct NavQuestion {
  std::string text;
  std::string prompt;
};

NavQuestion AskedQuestion(bool length_is_right, bool has_shown_length, std::int32_t shown_length) {
  // By whether the length is right, then whether a length is shown.
  static const char* const kQuestions[2][2] = {
      {"Stored nav file is incorrect.\n"
       "Write the corrected nav file? (Y/N)\n",
       "Stored nav file is incorrect.\n"
       "Its CRC is the one for a stored length of %d bytes.\n"
       "Write the corrected nav file? (Y/N)\n"},
      {"Stored nav file has the right length, but its CRC does not match its data.\n"
       "Write the corrected CRC? (Y/N)\n",
       "Stored nav file has the right length, but its CRC does not match its data.\n"
       "Its CRC is the one for a stored length of %d bytes.\n"
       "Write the corrected CRC? (Y/N)\n"},
  };
  char text[256];
  std::snprintf(text, sizeof text, kQuestions[length_is_right][has_shown_length], shown_length);
  NavQuestion question;
  question.text = text;
  question.prompt = question.text.substr(question.text.find('\n') + 1);
  return question;
}

// The outcome of the writes, the first that holds in this order.
enum class WriteOutcome {
  kLengthWriteFailed,
  kCrcWriteFailed,
  kNotConfirmed,      // the sync, a read of the read-back or the close failed
  kChangedMeanwhile,  // the map read back is not the one written
  kPathNotExamined,
  kMovedOrReplaced,
  kDone,
};

// Step 8: the writes, every recorded length that is corrected first, then
// for each entry the local header's CRC-32 and the central header's (the
// first length_count of written are lengths); then the sync, the
// read-back, the close and the check that the path still names the file
// written. Only then the messages: no output, which can block, stands
// between two writes. A run cut short after the length leaves a map whose
// CRC-32 does not match, which the next run finishes.
void WriteCorrection(MapStream& stream, std::span<const MapPatch> written, std::size_t length_count,
                     std::int32_t map_length) {
  // From the first write through the messages no signal or console event
  // cuts the correction short: one that comes meanwhile acts once it is
  // whole and said.
  SignalHold hold;
  // The last look before the first write: the path must still name the
  // file that was read, of the length it had.
  const MapPathCheck before =
      SaveMapIdentity(stream) ? CheckMapPath(stream) : MapPathCheck::kNotExamined;
  if (before == MapPathCheck::kNotExamined) {
    Print(
        "The map's path could not be examined again before writing. Nothing was written. Check "
        "the folder's permissions and run Pakmender again.\n");
    return;
  }
  std::int64_t length = 0;
  if (before != MapPathCheck::kSameFile || !MeasureMap(stream, &length) || length != map_length) {
    PrintChanged();
    return;
  }

  WriteOutcome outcome = WriteOutcome::kDone;
  // The writes in order, up to the first that fails.
  const auto failed =
      std::find_if(written.begin(), written.end(), [&stream](const MapPatch& patch) {
        return !WriteMapAt(stream, patch.offset, patch.bytes, sizeof patch.bytes);
      });
  if (failed != written.end()) {
    outcome = static_cast<std::size_t>(failed - written.begin()) < length_count
                  ? WriteOutcome::kLengthWriteFailed
                  : WriteOutcome::kCrcWriteFailed;
  }
  if (outcome != WriteOutcome::kLengthWriteFailed) {
    const bool synced = SyncMap(stream);
    // What was written must read back, with all else as it was read: Linux
    // keeps no other writer out while the map is written.
    if (outcome == WriteOutcome::kDone) {
      if (!synced) {
        outcome = WriteOutcome::kNotConfirmed;
      } else {
        switch (CompareMapWithReadLog(stream, written)) {
          case MapComparison::kSame:
            break;
          case MapComparison::kChanged:
            outcome = WriteOutcome::kChangedMeanwhile;
            break;
          case MapComparison::kReadFailed:
            outcome = WriteOutcome::kNotConfirmed;
            break;
        }
      }
    }
    const bool closed = CloseMap(stream);
    if (!closed && outcome != WriteOutcome::kCrcWriteFailed) {
      outcome = WriteOutcome::kNotConfirmed;
    }
    // A file renamed over the path, or removed, while it was written or
    // closed is no longer the one the user sees there.
    if (outcome == WriteOutcome::kDone) {
      switch (CheckMapPath(stream)) {
        case MapPathCheck::kSameFile:
          break;
        case MapPathCheck::kOtherOrNone:
          outcome = WriteOutcome::kMovedOrReplaced;
          break;
        case MapPathCheck::kNotExamined:
          outcome = WriteOutcome::kPathNotExamined;
          break;
      }
    }
  }

  if (outcome == WriteOutcome::kLengthWriteFailed) {
    Print("Error writing updated nav file.\n");
    return;
  }
  if (length_count > 0) Print("Wrote updated nav file.\nCalculating new CRC...\n");
  Print("Writing new CRC...\n");
  switch (outcome) {
    case WriteOutcome::kLengthWriteFailed:
    case WriteOutcome::kCrcWriteFailed:
      Print("Error writing new CRC.\n");
      break;
    case WriteOutcome::kNotConfirmed:
      Print(
          "The system could not confirm that the correction reached the disk: run Pakmender on "
          "the map again to check it.\n");
      break;
    case WriteOutcome::kChangedMeanwhile:
      Print(
          "Another program changed the map while Pakmender wrote it: run Pakmender on the map "
          "again to check it.\n");
      break;
    case WriteOutcome::kPathNotExamined:
      Print(
          "The map Pakmender opened is corrected, but its path could not be examined again to "
          "check that it still names that map. Run Pakmender on the map again to check it.\n");
      break;
    case WriteOutcome::kMovedOrReplaced:
      Print(
          "Map file was moved or replaced while it was being written: Pakmender did not write the "
          "file now at its path.\n");
      break;
    case WriteOutcome::kDone:
      Print("Done.\n");
      break;
  }
}

// What one entry's block found.
struct NavPlan {
  bool correct = false;  // nothing to write
  WrittenFields fields = {};
  std::uint32_t crc = 0;  // the corrected CRC-32
  NavQuestion question;   // its verdict lines, then the question's
};

// One entry's block, from its header lines to its checks: step 1 to 6.
// False, after its message, for a refusal.
bool CheckNavEntry(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                   std::size_t index, NavPlan* plan) {
  const PakEntry& entry = directory.entries[index];
  NavEntryBytes nav_entry;
  if (!LocateNavEntry(stream, map, entry, &nav_entry)) return false;
  NavHeader nav;
  if (!ReadNavHeader(stream, nav_entry, &nav)) return false;
  const std::size_t length_offset = NavMapLengthOffset(nav.version);
  NavCrcs crcs;
  if (!ComputeNavCrcs(stream, nav_entry, length_offset, map.map_length, &crcs)) return false;
  const bool length_is_right = nav.map_length == map.map_length;
  // The length alone does not make the entry right: a correction cut short
  // after its first write leaves the CRC-32 of the old data.
  if (length_is_right && nav_entry.local_crc == crcs.corrected &&
      entry.header.crc32 == crcs.corrected) {
    plan->correct = true;
    return true;
  }
  plan->fields = FieldsOf(entry, nav_entry, length_offset, !length_is_right);
  plan->crc = crcs.corrected;
  if (!CheckWrittenFields(stream, map, directory, index, plan->fields)) return false;
  if (!CheckNoEndSignatureWritten(stream, map, directory,
                                  PatchesOf(plan->fields, map.map_length, plan->crc))) {
    return false;
  }
  bool has_shown_length = false;
  std::int32_t shown_length = 0;
  if (!CheckStoredCrcs(nav_entry, entry, nav, length_offset, map.map_length, crcs,
                       &has_shown_length, &shown_length)) {
    return false;
  }
  plan->question = AskedQuestion(length_is_right, has_shown_length, shown_length);
  return true;
}

// The lines of a question after the last line break but one: its (Y/N)
// line.
std::string AskLine(const std::string& question) {
  return question.substr(question.rfind('\n', question.size() - 2) + 1);
}

// A block's verdict: the question's lines but its (Y/N) line.
void PrintVerdict(const NavPlan& plan) {
  if (plan.correct) {
    Print("Stored nav file is already correct.\n");
    return;
  }
  const std::string& text = plan.question.text;
  Print("%s", text.substr(0, text.size() - AskLine(text).size()).c_str());
}

}  // namespace

void CorrectNavEntries(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                       const NavChoice& choice, const char* map_path) {
  const std::size_t count = choice.indices.size();
  std::vector<NavPlan> plans(count);
  for (std::size_t k = 0; k < count; ++k) {
    PrintFoundNav(directory, choice, k, map_path);
    if (!CheckNavEntry(stream, map, directory, choice.indices[k], &plans[k])) return;
    // The last verdict waits for the checks over every entry.
    if (k + 1 < count) PrintVerdict(plans[k]);
  }
  // Every length that is written first, in directory order, then each
  // entry's two CRC-32s.
  std::vector<MapPatch> patches;
  const NavPlan* asking = nullptr;  // the plan whose question is asked
  for (const NavPlan& plan : plans) {
    if (plan.correct || plan.fields.first != kLengthField) continue;
    patches.push_back(PatchesOf(plan.fields, map.map_length, plan.crc)[0]);
    asking = &plan;
  }
  const std::size_t length_count = patches.size();
  for (const NavPlan& plan : plans) {
    if (plan.correct) continue;
    const std::vector<MapPatch> fields = PatchesOf(plan.fields, map.map_length, plan.crc);
    patches.insert(patches.end(), fields.end() - 2, fields.end());
    if (asking == nullptr) asking = &plan;
  }
  if (asking == nullptr) {
    PrintVerdict(plans.back());
    return;
  }
  // Fields of several entries side by side could form what none forms
  // alone.
  if (count > 1 && !CheckNoEndSignatureWritten(stream, map, directory, patches)) return;

  // Nothing more is read before the answer: what was read is what the
  // map is compared with after it.
  StopMapReadLog(stream);
  if (stream.read_log.bytes_lost) {
    Print(
        "Not enough memory to keep the nav file for the check after the answer: close other "
        "programs and run Pakmender again.\n");
    return;
  }
  PrintVerdict(plans.back());
  // One question for all: the nav files' if a length is written, else the
  // CRC-32s'. With one entry the terminal is shown its lines after the
  // first; with several, the (Y/N) line alone.
  const std::string ask = AskLine(asking->question.text);
  Print("%s", ask.c_str());
  if (!AskYesNo(count == 1 ? asking->question.prompt.c_str() : ask.c_str())) {
    Print("Aborting.\n");
    return;
  }
  // Everything read before the question is read again and must be as it
  // was: the decisions above, and the CRC-32s to be written, rest on it.
  switch (CompareMapWithReadLog(stream, {})) {
    case MapComparison::kSame:
      break;
    case MapComparison::kChanged:
      PrintChanged();
      return;
    case MapComparison::kReadFailed:
      PrintUnexpectedEnd();
      return;
  }
  WriteCorrection(stream, patches, length_count, map.map_length);
}

}  // namespace pakmender
