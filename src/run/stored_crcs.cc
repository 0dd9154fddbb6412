#include "run/stored_crcs.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "checksum/crc32.h"
#include "console/console.h"
#include "records/byte_order.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

void PrintUnexplainedCrc() {
  Print(
      "Nav file data does not match its stored CRCs, and no cut-short correction explains them. "
      "Cannot process.\n"
      "The nav file is damaged: pack a good copy of it, then run Pakmender again.\n");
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

}  // namespace

bool ComputeNavCrcs(MapStream& stream, const LocatedNav& nav, std::size_t length_offset,
                    std::int32_t map_length, NavCrcs* crcs) {
  // The length field as it stands, gathered as its bytes pass.
  std::uint8_t stored[4] = {};
  std::uint32_t data_crc;
  Crc32Init(data_crc);
  // The data are kept whole while the log is on: in one piece.
  if (stream.read_log.on) ReserveKeptBytes(stream.read_log, nav.size);
  for (std::size_t done = 0; done < nav.size;) {
    const std::size_t wanted = std::min<std::size_t>(kMapBlockSize, nav.size - done);
    const MapBlock block =
        ReadMapBlock(stream, nav.data_position + static_cast<std::int64_t>(done), wanted);
    if (block.count != wanted) {
      PrintShortRead(stream);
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
  // The corrected CRC-32 follows from the data's by the change of the
  // length field alone. The header was read whole, so the field lies
  // inside the data.
  const std::uint32_t difference = LoadLe32(stored) ^ static_cast<std::uint32_t>(map_length);
  const std::uint64_t bytes_after = std::uint64_t{nav.size} - length_offset - sizeof stored;
  *crcs = {data_crc, Crc32WithFieldChanged(data_crc, difference, bytes_after)};
  return true;
}

bool CheckStoredCrcs(const LocatedNav& nav, const PakEntry& entry, const NavHeader& header,
                     std::size_t length_offset, std::int32_t map_length, const NavCrcs& crcs,
                     std::optional<std::int32_t>* shown_length) {
  shown_length->reset();
  const std::uint32_t local = nav.local_crc;
  const std::uint32_t central = entry.header.crc32;
  // A stored CRC-32 equal to the data's, or to the one the correction
  // writes, shows the data intact.
  auto explains = [&crcs](std::uint32_t stored) {
    return stored == crcs.data || stored == crcs.corrected;
  };
  if (explains(local) || explains(central)) return true;
  // Otherwise the data may be as a correction cut short leaves them: it
  // writes the length, then each CRC-32, and syncs once, so that any of
  // the three writes may have reached the disk, whole or in part. The
  // candidates for the old CRC-32: the one both fields hold, or else the
  // central one where the local one is torn over it (each byte the
  // central one's, the data's or the corrected one's), then the local one
  // where the central one is so torn over it.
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
  // A stored CRC-32 that is still the old one is that of the data with the
  // length recorded before, L, in the length field: the one value there
  // that gives it. Such a cut leaves each byte of the recorded length that
  // of the map's length or of L; and on a nav that records the right
  // length (which that tells nothing of) L is below the map's length,
  // since packing the nav made the map grow. The first candidate that
  // gives such an L is the one shown.
  for (std::size_t i = 0; i < candidate_count; ++i) {
    const std::uint32_t length =
        recorded ^ Crc32FieldDifference(crcs.data ^ candidates[i], bytes_after);
    if (length > static_cast<std::uint32_t>(INT32_MAX)) continue;
    if (!EachByteIsOneOf(recorded, {corrected, length})) continue;
    if (recorded == corrected && length >= corrected) continue;
    *shown_length = static_cast<std::int32_t>(length);
    return true;
  }
  PrintUnexplainedCrc();
  return false;
}

}  // namespace pakmender
