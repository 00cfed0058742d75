#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

std::uint64_t physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

namespace {

// Returns the soft limit on `resource`, 0 when there is none.
std::uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Returns the number that file `path` starts with, 0 when it starts with none
// ("max", no limit) or cannot be read. A number from 2^60 on is no limit
// either: version 1 writes no limit as the largest multiple of a page.
std::uint64_t limit_in(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::uint64_t value = 0;
  if (!(in >> value) || value >= (std::uint64_t{1} << 60)) {
    return 0;
  }
  return value;
}

// Returns the smallest limit in the file `name` of folder `group` and of each
// folder above it up to `top`, 0 when none has one.
std::uint64_t smallest_limit(std::filesystem::path group, const std::filesystem::path& top,
                             const char* name) {
  std::uint64_t smallest = 0;
  for (;;) {
    std::uint64_t limit = limit_in(group / name);
    if (limit > 0 && (smallest == 0 || limit < smallest)) {
      smallest = limit;
    }
    if (group == top || !group.has_relative_path() || group == group.parent_path()) {
      return smallest;
    }
    group = group.parent_path();
  }
}

// Returns whether the comma-separated list `controllers` names "memory".
bool names_memory(std::string_view controllers) {
  for (;;) {
    std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    controllers.remove_prefix(comma + 1);
  }
}

}  // namespace

memory_limits process_memory_limits() {
  memory_limits limits;
  limits.physical = physical_memory();
  limits.address_space = soft_limit(RLIMIT_AS);
  limits.data = soft_limit(RLIMIT_DATA);
  limits.group = cgroup_memory_limit("/proc/self/cgroup", "/sys/fs/cgroup");
  return limits;
}

// Each line of `self_cgroup` is "ID:CONTROLLERS:PATH": ID 0 with no
// controllers for version 2, a list with "memory" in it for version 1.
std::uint64_t cgroup_memory_limit(const std::filesystem::path& self_cgroup,
                                  const std::filesystem::path& root) {
  std::ifstream in(self_cgroup);
  std::string line;
  std::uint64_t smallest = 0;
  while (std::getline(in, line)) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    std::string_view controllers(line.data() + first + 1, second - first - 1);
    std::filesystem::path path = std::filesystem::path(line.substr(second + 1)).relative_path();
    std::uint64_t limit = 0;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      limit = smallest_limit(root / path, root, "memory.max");
    } else if (names_memory(controllers)) {
      limit = smallest_limit(root / "memory" / path, root / "memory", "memory.limit_in_bytes");
    }
    if (limit > 0 && (smallest == 0 || limit < smallest)) {
      smallest = limit;
    }
  }
  return smallest;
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

// A block smaller than half a large page comes from the heap: a mapping of
// its own and the advice for it cost more than they save. A larger one is a
// mapping of its own, which the system fills with zeros as it is first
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
  if (size < kLargePage / 2) {
    void* block = std::calloc(1, bytes > 0 ? bytes : 1);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    return block;
  }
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
  if (mapped_bytes(bytes) < kLargePage / 2) {
    std::free(block);
  } else {
    munmap(block, mapped_bytes(bytes));
  }
}

#endif
