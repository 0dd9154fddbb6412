#include "memory_map_io.h"

#include <algorithm>
#include <cstring>

namespace pakmender {

namespace {

MemoryMapFile* g_file = nullptr;
bool g_read_failed = false;

// Records the call; true when this is the call that must fail.
bool Fails(IoCall call) {
  g_file->calls.push_back(call);
  if (g_file->fail_at != 0 && g_file->calls.size() == g_file->fail_at) {
    g_file->failed = true;
    const bool reading = call == IoCall::kRead || call == IoCall::kSeek || call == IoCall::kSeekEnd;
    // A short read is no failure by itself: the reader may read on.
    if (reading && !(call == IoCall::kRead && g_file->fail_short)) g_read_failed = true;
    return true;
  }
  return false;
}

bool Open(const char*, MapHandle* handle) {
  g_read_failed = false;
  if (Fails(IoCall::kOpen)) return false;
  g_file->open = true;
  g_file->position = 0;
  *handle = 1;
  return true;
}

bool Seek(MapHandle, std::int64_t offset) {
  if (Fails(IoCall::kSeek) || offset < 0) return false;
  g_file->position = offset;
  return true;
}

bool SeekEnd(MapHandle, std::int64_t* position) {
  if (Fails(IoCall::kSeekEnd)) return false;
  g_file->position = static_cast<std::int64_t>(g_file->bytes.size());
  *position = g_file->position;
  return true;
}

std::size_t Read(MapHandle, void* buffer, std::size_t size) {
  const bool fails = Fails(IoCall::kRead);
  if (fails && !g_file->fail_short) return 0;
  const std::size_t length = g_file->bytes.size();
  const std::size_t at = static_cast<std::size_t>(g_file->position);
  std::size_t count = at < length ? std::min(size, length - at) : 0;
  if (fails) count /= 2;
  if (count > 0) std::memcpy(buffer, g_file->bytes.data() + at, count);
  g_file->position += static_cast<std::int64_t>(count);
  return count;
}

std::size_t Write(MapHandle, const void* data, std::size_t size) {
  if (g_read_failed) g_file->wrote_after_failed_read = true;
  const bool fails = Fails(IoCall::kWrite);
  if (fails && !g_file->fail_short) return 0;
  const std::size_t count = fails ? size / 2 : size;
  const std::size_t at = static_cast<std::size_t>(g_file->position);
  if (at + count > g_file->bytes.size()) g_file->bytes.resize(at + count);
  std::memcpy(g_file->bytes.data() + at, data, count);
  g_file->position += static_cast<std::int64_t>(count);
  return count;
}

bool Flush(MapHandle) { return !Fails(IoCall::kFlush); }

bool Sync(MapHandle) { return !Fails(IoCall::kSync); }

bool Close(MapHandle) {
  g_file->open = false;
  return !Fails(IoCall::kClose);
}

constexpr MapIo kMemoryMapIo = {Open, Seek, SeekEnd, Read, Write, Flush, Sync, Close};

}  // namespace

const MapIo& MemoryMapIo() { return kMemoryMapIo; }

void SetMemoryMapFile(MemoryMapFile* file) { g_file = file; }

}  // namespace pakmender
