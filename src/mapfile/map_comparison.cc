#include "mapfile/map_comparison.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pakmender {

namespace {

// True when the bytes that arrived at offset are those expected there: the
// patches' where they lie, the kept ones elsewhere.
bool AsExpected(const std::uint8_t* arrived, const std::uint8_t* kept, std::size_t count,
                std::int64_t offset, std::span<const MapPatch> patches) {
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  for (std::int64_t at = offset; at < end;) {
    // The patch that holds this byte, if one does; else the kept bytes up
    // to where the next patch begins.
    const MapPatch* holding = nullptr;
    std::int64_t run_end = end;
    for (const MapPatch& patch : patches) {
      if (at >= patch.offset && at < patch.offset + 4) {
        holding = &patch;
      } else if (patch.offset > at) {
        run_end = std::min(run_end, patch.offset);
      }
    }
    const auto i = static_cast<std::size_t>(at - offset);
    if (holding != nullptr) {
      if (arrived[i] != holding->bytes[at - holding->offset]) return false;
      ++at;
    } else {
      if (std::memcmp(arrived + i, kept + i, static_cast<std::size_t>(run_end - at)) != 0) {
        return false;
      }
      at = run_end;
    }
  }
  return true;
}

// The log's measures made again: kSame when each gives the length it gave.
MapComparison CompareMeasures(MapStream& stream, const std::vector<LoggedRead>& reads) {
  for (const LoggedRead& read : reads) {
    if (read.offset != kLoggedMeasure) continue;
    std::int64_t length = 0;
    if (!MeasureMap(stream, &length)) return MapComparison::kReadFailed;
    if (length != read.count) return MapComparison::kChanged;
  }
  return MapComparison::kSame;
}

// One read of the log made again, in block-sized pieces: reads of more
// than a block were made into buffers of their own.
MapComparison CompareRead(MapStream& stream, const LoggedRead& read,
                          std::span<const MapPatch> patches) {
  const auto count = static_cast<std::size_t>(read.count);
  for (std::size_t done = 0; done < read.asked;) {
    const std::size_t take = std::min(read.asked - done, kMapBlockSize);
    const std::int64_t at = read.offset + static_cast<std::int64_t>(done);
    const MapBlock block = ReadMapBlock(stream, at, take);
    if (stream.read_failed) return MapComparison::kReadFailed;
    // Other than came before: the map has grown or shrunk where it ended.
    if (done + block.count > count) return MapComparison::kChanged;
    if (block.count > 0 &&
        !AsExpected(block.bytes, read.bytes.get() + done, block.count, at, patches)) {
      return MapComparison::kChanged;
    }
    done += block.count;
    if (block.count < take) return done < count ? MapComparison::kChanged : MapComparison::kSame;
  }
  return MapComparison::kSame;
}

}  // namespace

MapComparison CompareMapWithReadLog(MapStream& stream, std::span<const MapPatch> patches) {
  const MapReadLog& log = stream.read_log;
  // Without the bytes nothing can be shown to be the same.
  if (log.bytes_lost) return MapComparison::kChanged;
  // The length first: a map that has grown or shrunk has changed, and then
  // reads near its end bring other counts.
  MapComparison compared = CompareMeasures(stream, log.reads);
  for (const LoggedRead& read : log.reads) {
    if (compared != MapComparison::kSame) return compared;
    if (read.offset != kLoggedMeasure) compared = CompareRead(stream, read, patches);
  }
  for (const LoggedSearch& search : log.searches) {
    if (compared != MapComparison::kSame) return compared;
    std::int64_t found = -1;
    if (!FindSignatureBackward(stream, search.lowest, search.highest, search.signature, &found)) {
      return MapComparison::kReadFailed;
    }
    if (found != search.found) return MapComparison::kChanged;
  }
  if (compared != MapComparison::kSame) return compared;
  // And the length once more: a map cut or grown while it was read again
  // would otherwise pass with the reads made before the change.
  return CompareMeasures(stream, log.reads);
}

}  // namespace pakmender
