// The read log's arenas on Windows: memory committed at once.
#include <windows.h>

#include "mapfile/read_log.h"

namespace pakmender {

std::uint8_t* TakeArenaMemory(std::size_t size) {
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void GiveBackArenaMemory(std::uint8_t* memory, std::size_t) { VirtualFree(memory, 0, MEM_RELEASE); }

}  // namespace pakmender
