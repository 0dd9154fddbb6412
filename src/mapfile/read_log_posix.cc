// The read log's arenas on POSIX: anonymous memory, its pages populated at
// once where Linux can, so that the nav's reads do not fault them in one
// by one.
#include <sys/mman.h>

#include "mapfile/read_log.h"

namespace pakmender {

std::uint8_t* TakeArenaMemory(std::size_t size) {
#ifdef MAP_POPULATE
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, kFlags, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory);
}

void GiveBackArenaMemory(std::uint8_t* memory, std::size_t size) { munmap(memory, size); }

}  // namespace pakmender
