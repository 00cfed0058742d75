#ifndef NATJOIN_PLATFORM_MEMORY_H_
#define NATJOIN_PLATFORM_MEMORY_H_

#include <cstdint>

// Returns the machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t physical_memory();

#endif  // NATJOIN_PLATFORM_MEMORY_H_
