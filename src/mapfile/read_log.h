// The read log: every read, measure and search of the map made while it is
// on, with the bytes the reads brought, for the comparison with the map
// after the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pakmender {

// One read of the map as it arrived: where it was made, how many bytes it
// asked for, how many came and the bytes themselves; or, with asked 0 and
// offset kLoggedMeasure, a measure of the map's length, which count holds.
struct LoggedRead {
  // Frees kept bytes, which are taken with a nothrow new so that a failure
  // is seen.
  struct FreeBytes {
    void operator()(std::uint8_t* kept) const;
  };
  std::int64_t offset;
  std::size_t asked;
  std::int64_t count;
  std::unique_ptr<std::uint8_t[], FreeBytes> bytes;  // null for a measure
};

// The offset that marks a measure.
inline constexpr std::int64_t kLoggedMeasure = -1;

// One search for a signature: the positions it searched and where it
// stopped. Its bytes are not kept: made again, the search must stop at the
// same place.
struct LoggedSearch {
  std::int64_t lowest;
  std::int64_t highest;
  std::uint32_t signature;
  std::int64_t found;  // -1 for none
};

// The log. Where memory for some read's bytes, or for the log's own lists,
// cannot be had, it keeps nothing from then on and says so (bytes_lost).
struct MapReadLog {
  bool on = false;
  bool bytes_lost = false;  // some read, or its bytes, could not be kept
  std::vector<LoggedRead> reads;
  std::vector<LoggedSearch> searches;
};

using KeptBytes = std::unique_ptr<std::uint8_t[], LoggedRead::FreeBytes>;

// Room for one more read in the log, and memory for size bytes of it: null
// where size is 0 or the log is, or now becomes, lost.
KeptBytes KeepRead(MapReadLog& log, std::size_t size);

// Adds the read for which KeepRead made room, with its kept bytes, unless
// the log is lost.
void AddRead(MapReadLog& log, std::int64_t offset, std::size_t asked, std::size_t count,
             KeptBytes bytes);

// Adds a measure of the map's length.
void AddMeasure(MapReadLog& log, std::int64_t length);

// Adds a search.
void AddSearch(MapReadLog& log, const LoggedSearch& search);

}  // namespace pakmender
