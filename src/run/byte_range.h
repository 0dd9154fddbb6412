// A range of the map file's bytes.
#pragma once

#include <cstdint>

namespace pakmender {

// Bytes of the map file, from first up to end (not included).
struct ByteRange {
  std::int64_t first;
  std::int64_t end;
};

inline bool Overlap(const ByteRange& a, const ByteRange& b) {
  return a.first < b.end && b.first < a.end;
}

}  // namespace pakmender
