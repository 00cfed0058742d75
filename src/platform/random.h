#ifndef NATJOIN_PLATFORM_RANDOM_H_
#define NATJOIN_PLATFORM_RANDOM_H_

#include <cstddef>

// Fills `bytes` bytes at `to` from the system's random source, fit for
// secrets; returns false, having filled nothing for sure, when the source
// fails.
bool random_bytes(void* to, std::size_t bytes);

#endif  // NATJOIN_PLATFORM_RANDOM_H_
