#include "platform/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The most bytes read of a file of the system's: its limits and groups take
// a few lines.
constexpr std::size_t kMostSmallFile = std::size_t{1} << 16;

// Returns the soft limit on `resource`, 0 when there is none.
std::uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Returns the text of the small file `path` (a file of the system's, of a
// few lines), empty when it cannot be read.
std::string small_file_text(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char buffer[4096];
  ssize_t got = 0;
  while (text.size() < kMostSmallFile && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Returns the number that file `path` starts with, 0 when it starts with none
// ("max", no limit) or cannot be read. A number from 2^60 on is no limit
// either: version 1 writes no limit as the largest multiple of a page.
std::uint64_t limit_in(const std::filesystem::path& path) {
  const std::string text = small_file_text(path);
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(*first))) {
    ++first;
  }
  std::uint64_t value = 0;
  if (std::from_chars(first, last, value).ec != std::errc() || value >= (std::uint64_t{1} << 60)) {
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
  const std::string text = small_file_text(self_cgroup);
  std::uint64_t smallest = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    std::string_view controllers(line.data() + first + 1, second - first - 1);
    std::filesystem::path path = std::filesystem::path(line.substr(second + 1)).relative_path();
    // The group "/" is the top itself: "top/" would be read, then "top" again.
    auto below = [&path](const std::filesystem::path& top) {
      return path.empty() ? top : top / path;
    };
    std::uint64_t limit = 0;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      limit = smallest_limit(below(root), root, "memory.max");
    } else if (names_memory(controllers)) {
      limit = smallest_limit(below(root / "memory"), root / "memory", "memory.limit_in_bytes");
    }
    if (limit > 0 && (smallest == 0 || limit < smallest)) {
      smallest = limit;
    }
  }
  return smallest;
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

// glibc's own defaults give back any free top of the heap past 128 KiB and
// map any block of 128 KiB or more on its own, so the buffers of each file
// read or written came from fresh pages again; its thresholds that rise
// with the blocks freed are fixed by this too. A larger free top would be
// faster still, but it stays resident beside a large run's peak.
void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 19);
}

#else

void keep_freed_memory() {}

#endif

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

// From this size on a block is a mapping of its own, which goes back to the
// system whole when it is released; a smaller one is not worth a mapping.
// From the heap, a block is cleared whole as it is taken, and its pages
// with it; a mapping's pages are touched only where the array reaches, so
// that room taken for more rows than a small relation has costs nothing.
constexpr std::size_t kOwnMapping = std::size_t{1} << 16;

}  // namespace

// A block smaller than kOwnMapping comes from the heap; a larger one is a
// mapping of its own, which the system fills with zeros as it is first
// touched. Either keeps the system's ordinary pages. Large pages were asked
// for once, for fewer misses in the processor's cache of page addresses,
// but on the virtual machines natjoin is measured on a large page first
// touched can cost several times the 512 ordinary pages it stands for, and
// runs with ordinary pages were faster at every size.
void* allocate_large(std::size_t bytes) {
  if (bytes < kOwnMapping) {
    void* block = std::calloc(1, bytes > 0 ? bytes : 1);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    return block;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return block;
}

void release_large(void* block, std::size_t bytes) {
  if (bytes < kOwnMapping) {
    std::free(block);
  } else {
    munmap(block, bytes);
  }
}

#endif
