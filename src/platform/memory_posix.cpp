#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// The bytes mapped for a block of `bytes`: from half a large page on, whole
// large pages. The system backs only whole, aligned large pages; the rest of
// a mapping would take ordinary pages, each a fault of its own when first
// touched. A smaller block stays as it is: a large page would more than
// double it.
std::size_t mapped_bytes(std::size_t bytes) {
  return bytes < kLargePage / 2 ? bytes : (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

}  // namespace

// A mapping of its own, which the system fills with zeros as it is first
// touched. A block of whole large pages starts on a large-page boundary:
// a large page more is mapped, and what lies before the boundary and after
// the block is unmapped again. Where transparent huge pages are left to the
// program's choice, asking for them is what gets them; where they are off,
// the advice fails and the mapping keeps ordinary pages.
void* allocate_large(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kLargePage) {
    throw std::bad_alloc();
  }
  std::size_t size = mapped_bytes(bytes);
  std::size_t slack = size >= kLargePage ? kLargePage : 0;
  void* mapped =
      mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  char* first = static_cast<char*>(mapped);
  char* block = first;
  if (slack > 0) {
    auto at = reinterpret_cast<std::uintptr_t>(first);
    block = first + ((kLargePage - at % kLargePage) % kLargePage);
    if (block > first) {
      munmap(first, static_cast<std::size_t>(block - first));
    }
    char* end = first + size + slack;
    if (block + size < end) {
      munmap(block + size, static_cast<std::size_t>(end - (block + size)));
    }
  }
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void release_large(void* block, std::size_t bytes) {
  munmap(block, mapped_bytes(bytes));
}

#endif
