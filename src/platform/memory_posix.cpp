#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

std::uint64_t physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

#if defined(__SANITIZE_ADDRESS__)

// Under AddressSanitizer the arrays come from the heap, so that its checks
// of every read and write reach them too.
void* allocate_large(std::size_t bytes) {
  void* block = ::operator new(bytes);
  std::memset(block, 0, bytes);
  return block;
}

void release_large(void* block, std::size_t) {
  ::operator delete(block);
}

#else

// A mapping of its own, which the system fills with zeros as it is first
// touched. Where transparent huge pages are left to the program's choice,
// asking for them is what gets them; where they are off, the advice fails
// and the mapping keeps ordinary pages.
void* allocate_large(std::size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    throw std::bad_alloc();
  }
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void release_large(void* block, std::size_t bytes) {
  munmap(block, bytes);
}

#endif
