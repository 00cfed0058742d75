#include "platform/memory.h"

#include <windows.h>

#include <new>

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return 0;
  }
  return status.ullTotalPhys;
}

// Committed pages of their own, zero-filled by the system. Large pages need
// a privilege that ordinary users lack, so these are ordinary pages.
void* allocate_large(std::size_t bytes) {
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release_large(void* block, std::size_t) {
  VirtualFree(block, 0, MEM_RELEASE);
}
