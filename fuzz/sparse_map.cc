/*
 * Keeps a map in memory as a vector of leading bytes plus an ordered table of bytes written past
 * them, and serves it through a table of I/O callbacks. SparseMapFromInput builds the map, and
 * SparseMapIo pairs the callbacks with a pointer to it, which each callback that touches the map
 * gets back as opaque. Open, Seek, Read and Write share the one position stored in the map,
 * whatever handle they are given.
 */
#include "sparse_map.h"

#include <algorithm>
#include <cstring>

namespace pakmender {

std::uint8_t SparseMap::At(std::int64_t offset) const {
  if (offset < 0 || offset >= length) return 0;
  if (offset < static_cast<std::int64_t>(head.size()))
    return head[static_cast<std::size_t>(offset)];
  const auto written = tail.find(offset);
  return written == tail.end() ? 0 : written->second;
}

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

SparseMap SparseMapFromInput(const std::uint8_t* data, std::size_t size) {
  SparseMap map;
  std::size_t head_size = size;
  std::int64_t length = static_cast<std::int64_t>(size);
  constexpr std::size_t kLumpDescriptor = 8 + 16 * 40;  // offset, then length
  // The minimum of 664 bytes keeps the 8-byte descriptor at 648 clear of the 8-byte trailer.
  if (size >= kLumpDescriptor + 8 + 8 && std::memcmp(data + size - 4, "TAIL", 4) == 0) {
    const std::int64_t asked = Le32(data + size - 8);
    const auto bytes = static_cast<std::int64_t>(size - 8);
    const std::int64_t lump_end =
        std::int64_t{static_cast<std::int32_t>(Le32(data + kLumpDescriptor))} +
        static_cast<std::int32_t>(Le32(data + kLumpDescriptor + 4));
    // With 1000 bytes before the trailer and 5000 asked, head gets 1000 bytes and length 5000. A
    // refused trailer stays in head as ordinary map bytes.
    if (asked > bytes && (asked <= kLongestTail || asked > INT32_MAX) &&
        lump_end <= bytes + kLumpPastHead) {
      head_size = size - 8;
      length = asked;
    }
  }
  map.head.assign(data, data + head_size);
  map.length = length;
  return map;
}

namespace {

SparseMap& Map(void* opaque) { return *static_cast<SparseMap*>(opaque); }

MapOpenResult Open(void* opaque, const char*, MapHandle* handle, std::string*) {
  Map(opaque).position = 0;
  *handle = 1;
  return MapOpenResult::kOpened;
}

bool Seek(void* opaque, MapHandle, std::int64_t offset, MapIoError* error) {
  if (offset < 0) {
    error->reason = "Invalid argument";
    return false;
  }
  Map(opaque).position = offset;
  return true;
}

bool SeekEnd(void* opaque, MapHandle, std::int64_t* position, MapIoError*) {
  SparseMap& map = Map(opaque);
  map.position = map.length;
  *position = map.length;
  return true;
}

bool Read(void* opaque, MapHandle, void* buffer, std::size_t size, std::size_t* moved,
          MapIoError*) {
  SparseMap& map = Map(opaque);
  // A position past the end gives 0 here, so the read succeeds with nothing moved.
  const std::int64_t available = std::max<std::int64_t>(map.length - map.position, 0);
  const auto count =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), available));
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto head_size = static_cast<std::int64_t>(map.head.size());
  // The head in one copy, the zeros past it in one fill, then what was
  // written there.
  const std::int64_t from_head =
      std::clamp<std::int64_t>(head_size - map.position, 0, static_cast<std::int64_t>(count));
  if (from_head > 0) {
    std::memcpy(out, map.head.data() + map.position, static_cast<std::size_t>(from_head));
  }
  std::memset(out + from_head, 0, count - static_cast<std::size_t>(from_head));
  const std::int64_t end = map.position + static_cast<std::int64_t>(count);
  for (auto it = map.tail.lower_bound(map.position); it != map.tail.end() && it->first < end;
       ++it) {
    out[it->first - map.position] = it->second;
  }
  map.position = end;
  *moved = count;
  return true;
}

std::size_t Write(void* opaque, MapHandle, const void* data, std::size_t size) {
  SparseMap& map = Map(opaque);
  const auto* in = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i, ++map.position) {
    // The head never grows: 4 bytes written at 98 with a head of 100 put two in head and two in
    // tail. A gap left by seeking past the end reads as zeros.
    if (map.position < static_cast<std::int64_t>(map.head.size())) {
      map.head[static_cast<std::size_t>(map.position)] = in[i];
    } else {
      map.tail[map.position] = in[i];
    }
  }
  map.length = std::max(map.length, map.position);
  return size;
}

bool Sync(void*, MapHandle) { return true; }
bool Close(void*, MapHandle) { return true; }
// Both handles share one position, and closing either leaves the other usable.
bool Duplicate(void*, MapHandle handle, MapHandle* copy) {
  *copy = handle;
  return true;
}
bool Identify(void*, MapHandle, MapFileId* id) {
  *id = {1, 1};
  return true;
}
MapPathCheck CheckPath(void*, const char*, const MapFileId&) { return MapPathCheck::kSameFile; }

}  // namespace

// The initializers are positional, so their order must match the members of MapIo.
MapIo SparseMapIo(SparseMap* map) {
  return {Open, Seek, SeekEnd, Read, Write, Sync, Close, Duplicate, Identify, CheckPath, map};
}

}  // namespace pakmender
