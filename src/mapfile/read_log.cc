#include "mapfile/read_log.h"

#include <new>
#include <utility>

namespace pakmender {

namespace {

// The log can no longer be compared with: what it kept is given up.
void LoseLog(MapReadLog& log) {
  log.bytes_lost = true;
  for (LoggedRead& read : log.reads) read.bytes.reset();
}

// Room for one more item in one of the log's lists, which grow by half
// again; where memory for it cannot be had, the log is given up instead.
template <typename T>
bool MakeRoom(MapReadLog& log, std::vector<T>& list) {
  if (log.bytes_lost) return false;
  if (list.size() < list.capacity()) return true;
  try {
    list.reserve(list.capacity() + list.capacity() / 2 + 16);
    return true;
  } catch (const std::bad_alloc&) {
    LoseLog(log);
    return false;
  }
}

}  // namespace

void LoggedRead::FreeBytes::operator()(std::uint8_t* kept) const {
  if (!in_arena) ::operator delete(kept);
}

MapReadLog::~MapReadLog() {
  // The reads first: their bytes may lie in the arenas.
  reads.clear();
  for (const KeptArena& arena : arenas) GiveBackArenaMemory(arena.bytes, arena.size);
}

void ReserveKeptBytes(MapReadLog& log, std::size_t size) {
  if (size == 0 || !MakeRoom(log, log.arenas)) return;
  std::uint8_t* memory = TakeArenaMemory(size);
  if (memory == nullptr) {
    LoseLog(log);
    return;
  }
  log.arenas.push_back({memory, size, 0});
}

KeptBytes KeepRead(MapReadLog& log, std::size_t size) {
  if (!MakeRoom(log, log.reads) || size == 0) return nullptr;
  if (!log.arenas.empty() && log.arenas.back().size - log.arenas.back().used >= size) {
    KeptArena& arena = log.arenas.back();
    KeptBytes piece(arena.bytes + arena.used, LoggedRead::FreeBytes{true});
    arena.used += size;
    return piece;
  }
  KeptBytes kept(static_cast<std::uint8_t*>(::operator new(size, std::nothrow)));
  // A log with some bytes missing cannot be compared with.
  if (kept == nullptr) LoseLog(log);
  return kept;
}

void AddRead(MapReadLog& log, std::int64_t offset, std::size_t asked, std::size_t count,
             KeptBytes bytes) {
  if (log.bytes_lost) return;
  log.reads.push_back({offset, asked, static_cast<std::int64_t>(count), std::move(bytes)});
}

void AddMeasure(MapReadLog& log, std::int64_t length) {
  if (MakeRoom(log, log.reads)) log.reads.push_back({kLoggedMeasure, 0, length, nullptr});
}

void AddSearch(MapReadLog& log, const LoggedSearch& search) {
  if (MakeRoom(log, log.searches)) log.searches.push_back(search);
}

}  // namespace pakmender
