/*
 * Maps pages of an open file with mmap and ends such mappings; a failed mapping comes back as
 * nullptr, on which view_file() reads a copy instead.
 */
#include "platform/mapping.h"

#include <sys/mman.h>
#include <unistd.h>

std::uint64_t map_granularity() {
  static const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

void* map_pages(file& f, std::uint64_t start, std::size_t size) {
  // With a 32-bit off_t, a start of 2^32 would become 0 and map the wrong pages.
  if (static_cast<std::uint64_t>(static_cast<off_t>(start)) != start) {
    return nullptr;  // past what an offset of this system can say
  }
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, static_cast<int>(f.native()),
                      static_cast<off_t>(start));
  return base == MAP_FAILED ? nullptr : base;
}

void unmap_pages(void* base, std::size_t size) noexcept {
  ::munmap(base, size);
}
