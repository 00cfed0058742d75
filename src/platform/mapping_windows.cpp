/*
 * Maps file pages through a mapping object that is made and closed within map_pages(), so the
 * view's base address is all that unmap_pages() needs.
 */
#include "platform/mapping.h"

#include <windows.h>

std::uint64_t map_granularity() {
  static const DWORD size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
  }();
  // With 65536, offset 70000 gives view_file() a start of 65536 and a lead of 4464.
  return size > 0 ? size : 65536;
}

// The view keeps the mapping object alive once its handle is closed.
void* map_pages(file& f, std::uint64_t start, std::size_t size) {
  // The two zeros size the object to the file's current length.
  HANDLE mapping = CreateFileMappingW(reinterpret_cast<HANDLE>(f.native()), nullptr, PAGE_READONLY,
                                      0, 0, nullptr);
  if (mapping == nullptr) {
    return nullptr;
  }
  // The offset goes in as 32-bit halves: 2^32 + 65536 is passed as 1 and 65536.
  void* base = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start & 0xffffffffu), size);
  CloseHandle(mapping);
  return base;
}

void unmap_pages(void* base, std::size_t) noexcept {
  UnmapViewOfFile(base);
}
