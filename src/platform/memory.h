#ifndef NATJOIN_PLATFORM_MEMORY_H_
#define NATJOIN_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>

#include <filesystem>

// What the system tells of the memory this process may take, in bytes; 0
// where it sets no limit or cannot tell.
struct memory_limits {
  std::uint64_t physical = 0;       // the machine's physical memory
  std::uint64_t address_space = 0;  // the limit on the process's address space
  std::uint64_t data = 0;           // the limit on its data (heap and mappings)
  std::uint64_t group = 0;          // the limit of its control group or job object
};

// Returns the machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t physical_memory();

// Returns the limits this process runs under.
memory_limits process_memory_limits();

// Returns the smallest memory limit of the control group that `self_cgroup`
// (a file in the form of /proc/self/cgroup) names and of the groups above it,
// read from the files of the cgroup file system mounted at `root`
// (memory.max of version 2, memory/.../memory.limit_in_bytes of version 1);
// 0 when none sets one or the files cannot be read. 0 where the system has
// no control groups.
std::uint64_t cgroup_memory_limit(const std::filesystem::path& self_cgroup,
                                  const std::filesystem::path& root);

// Has the heap keep blocks freed below 1 MiB, and up to 512 KiB of free
// space at its top, for the blocks asked for next, instead of handing them
// back to the system and faulting fresh pages in again at the next request;
// a larger block is a mapping of its own, as before. Call it once, first.
// Touches no memory.
void keep_freed_memory();

// Returns `bytes` (at least 1) of fresh memory, every byte 0, for a large
// array: from a mapping of its own where the block is large, so that it goes
// back to the system whole when released. Throws std::bad_alloc when the
// memory cannot be had.
void* allocate_large(std::size_t bytes);

// Gives back `block`, which allocate_large(bytes) returned.
void release_large(void* block, std::size_t bytes);

#endif  // NATJOIN_PLATFORM_MEMORY_H_
