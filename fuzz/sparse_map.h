// A map file for the fuzzer: the input's bytes, then, when the input asks
// for it, zeros up to a length far past what an input can hold, without
// holding them. Lets the fuzzer reach map lengths whose four bytes read as
// a ZIP signature (0x06054B50 is "PK" 5 6) while each run stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "mapfile/map_io.h"

namespace pakmender {

struct SparseMap {
  std::vector<std::uint8_t> head;             // the first bytes of the map
  std::int64_t length = 0;                    // at least head.size(); zeros past the head
  std::map<std::int64_t, std::uint8_t> tail;  // bytes written past the head
  std::int64_t position = 0;

  // The byte at offset; 0 outside the map.
  std::uint8_t At(std::int64_t offset) const;
};

// The input as a map. An input whose last 8 bytes are a little-endian
// length then "TAIL" is the bytes before them followed by zeros up to that
// length, when the length is longer than those bytes and at most
// kLongestTail, or 2 GiB or more (which the run refuses before reading),
// and lump 40 ends at most kLumpPastHead bytes after them (so that the
// search for the end record never reads far into the zeros, which would
// only make the run slow); any other input is the map as it is.
inline constexpr std::int64_t kLongestTail = 0x10000000;
inline constexpr std::int64_t kLumpPastHead = 0x20000;
SparseMap SparseMapFromInput(const std::uint8_t* data, std::size_t size);

// The table over map, which must outlive the run.
MapIo SparseMapIo(SparseMap* map);

}  // namespace pakmender
