#include "run/written_fields.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "console/console.h"
#include "records/byte_order.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

// The most that a local header's name and extra field can add to it.
constexpr std::int64_t kMaxLocalNameAndExtra = std::int64_t{2} * 0xFFFF;

void PrintOverlapsAnother() {
  PrintCorruptPakfile("Corrupt pakfile - nav file overlaps another entry or record.\n");
}

bool HitsWrittenField(const WrittenFields& fields, const ByteRange& span) {
  return std::any_of(std::begin(fields.ranges) + fields.first, std::end(fields.ranges),
                     [&span](const ByteRange& field) { return Overlap(field, span); });
}

}  // namespace

WrittenFields FieldsOf(const PakEntry& entry, const LocatedNav& nav, std::size_t length_offset,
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

bool CheckWrittenFields(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                        std::size_t index, const WrittenFields& fields) {
  // The end record counts with its archive comment.
  const std::int64_t comment_length = DecodeZipDirectoryEnd(directory.end_bytes).comment_length;
  std::vector<ByteRange> fixed = {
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
                  [&fields](const ByteRange& span) { return HitsWrittenField(fields, span); })) {
    PrintOverlapsAnother();
    return false;
  }

  // Local parts whose extent depends on their own header's name and extra
  // lengths, at most one for each entry.
  struct LocalPart {
    std::int64_t local;  // the local header's position
    std::int64_t compressed;
    bool operator<(const LocalPart& other) const { return local < other.local; }
  };
  const std::unique_ptr<LocalPart[]> to_read(new (std::nothrow) LocalPart[directory.count]);
  if (to_read == nullptr) {
    PrintCannotKeep();
    return false;
  }
  std::size_t to_read_count = 0;
  for (std::size_t i = 0; i < directory.count; ++i) {
    if (i == index) continue;
    const PakEntry& other = directory.entries[i];
    const ZipFileHeader& header = other.header;
    const ByteRange central = CentralRecordOf(other);
    const std::int64_t local = std::int64_t{map.pakfile().offset} + header.local_header_offset;
    const std::int64_t compressed = header.compressed_size;
    const std::int64_t fixed_end = local + static_cast<std::int64_t>(kZipLocalFileHeaderSize);
    const bool readable = local >= 0 && fixed_end <= map.map_length;
    // Where its local header cannot be read, the local part is the header
    // alone; otherwise it is at least the header and the data.
    const ByteRange least = {local, readable ? fixed_end + compressed : fixed_end};
    if (HitsWrittenField(fields, central) || HitsWrittenField(fields, least)) {
      PrintOverlapsAnother();
      return false;
    }
    if (readable && HitsWrittenField(fields, {local, least.end + kMaxLocalNameAndExtra})) {
      to_read[to_read_count++] = {local, compressed};
    }
  }

  // Only the local headers that could reach a written field are read, in
  // blocks, nearest the start first.
  std::sort(to_read.get(), to_read.get() + to_read_count);
  MapBlock block = {nullptr, 0};
  std::int64_t block_first = 0;
  for (std::size_t k = 0; k < to_read_count; ++k) {
    const auto [local, compressed] = to_read[k];
    const std::int64_t in_block = local - block_first;
    if (block.count == 0 || in_block < 0 ||
        in_block + static_cast<std::int64_t>(kZipLocalFileHeaderSize) >
            static_cast<std::int64_t>(block.count)) {
      block_first = local;
      block = ReadMapBlock(stream, local,
                           static_cast<std::size_t>(std::min<std::int64_t>(
                               kMapBlockSize, std::int64_t{map.map_length} - local)));
      if (block.count < kZipLocalFileHeaderSize || stream.read_failed) {
        PrintShortRead(stream);
        return false;
      }
    }
    const std::uint8_t* header = block.bytes + (local - block_first);
    const std::int64_t name_and_extra = std::int64_t{LoadLe16(header + 26)} + LoadLe16(header + 28);
    const ByteRange part = {local, local + static_cast<std::int64_t>(kZipLocalFileHeaderSize) +
                                       name_and_extra + compressed};
    if (HitsWrittenField(fields, part)) {
      PrintOverlapsAnother();
      return false;
    }
  }
  return true;
}

std::vector<MapPatch> PatchesOf(const WrittenFields& fields, std::int32_t map_length,
                                std::uint32_t crc) {
  std::vector<MapPatch> patches(kFieldCount - fields.first);
  for (std::size_t f = fields.first; f < kFieldCount; ++f) {
    MapPatch& patch = patches[f - fields.first];
    patch.offset = fields.ranges[f].first;
    StoreLe32(patch.bytes, f == kLengthField ? static_cast<std::uint32_t>(map_length) : crc);
  }
  return patches;
}

bool CheckNoEndSignatureWritten(MapStream& stream, const MapLayout& map,
                                const PakDirectory& directory, std::span<const MapPatch> patches) {
  // The search for the end record starts at the lump's end and takes the
  // first signature it meets, and other ZIP readers take the last one in
  // the lump's tail: bytes after the end record must never come to read
  // as one.
  const std::int64_t first_searched = directory.end_position + 1;
  const std::int64_t last_searched =
      std::min<std::int64_t>(std::int64_t{map.pakfile().offset} + map.pakfile().length,
                             map.map_length) -
      4;
  for (const MapPatch& field : patches) {
    // The positions whose four bytes include a byte of this field.
    const std::int64_t low = std::max(first_searched, field.offset - 3);
    const std::int64_t high = std::min(last_searched, field.offset + 3);
    if (low > high) continue;
    std::uint8_t window[10];
    const std::size_t count = static_cast<std::size_t>(high - low) + 4;
    if (!ReadMapExact(stream, low, window, count)) {
      PrintShortRead(stream);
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

}  // namespace pakmender
