#ifndef NATJOIN_PLATFORM_MEMORY_H_
#define NATJOIN_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>

// Returns the machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t physical_memory();

// Returns `bytes` (at least 1) of fresh memory, every byte 0, for a large
// array that is read and written at random places: where the system allows,
// backed by large pages, so that those reads and writes miss the processor's
// cache of page addresses far less often. Throws std::bad_alloc when the
// memory cannot be had.
void* allocate_large(std::size_t bytes);

// Gives back `block`, which allocate_large(bytes) returned.
void release_large(void* block, std::size_t bytes);

#endif  // NATJOIN_PLATFORM_MEMORY_H_
