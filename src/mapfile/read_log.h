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
  // is seen, or are a piece of the log's arena, which frees them with it.
  struct FreeBytes {
    FreeBytes() : in_arena(false) {}
    explicit FreeBytes(bool arena) : in_arena(arena) {}
    bool in_arena;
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

// Memory taken in one piece for the kept bytes of the reads to come, which
// take it in turn: one for each nav's data.
struct KeptArena {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};

// The log. Where memory for some read's bytes, or for the log's own lists,
// cannot be had, it keeps nothing from then on and says so (bytes_lost).
struct MapReadLog {
  bool on = false;
  bool bytes_lost = false;  // some read, or its bytes, could not be kept
  std::vector<LoggedRead> reads;
  std::vector<LoggedSearch> searches;
  std::vector<KeptArena> arenas;  // the last one is taken from

  MapReadLog() = default;
  MapReadLog(const MapReadLog&) = delete;
  MapReadLog& operator=(const MapReadLog&) = delete;
  ~MapReadLog();
};

using KeptBytes = std::unique_ptr<std::uint8_t[], LoggedRead::FreeBytes>;

// Takes memory in one piece for the next size bytes that the log keeps (a
// nav's data, read in blocks), its pages had at once where the system can:
// the first touch of fresh pages costs more than the reads. Where it
// cannot be had, the log is lost.
void ReserveKeptBytes(MapReadLog& log, std::size_t size);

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

// For ReserveKeptBytes, from the platform: size bytes of memory with their
// pages had at once where the system can, or null; and their release.
std::uint8_t* TakeArenaMemory(std::size_t size);
void GiveBackArenaMemory(std::uint8_t* memory, std::size_t size);

}  // namespace pakmender
