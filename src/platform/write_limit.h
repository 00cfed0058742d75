#ifndef NATJOIN_PLATFORM_WRITE_LIMIT_H_
#define NATJOIN_PLATFORM_WRITE_LIMIT_H_

#include <cstddef>
#include <cstdint>

// A switch for tests that makes the file system seem full: once set, writes
// to files fail with no_space_on_device as soon as they would pass the limit.
// A run never sets it; without it every write goes to the system as it is.

// From now on, lets writes to files take `bytes` more bytes in all, then
// fails each write that would pass them; kNoWriteLimit lifts the limit.
// Forgets what was refused before.
void limit_writes(std::uint64_t bytes);
inline constexpr std::uint64_t kNoWriteLimit = UINT64_MAX;

// Returns whether a write of `bytes` may go to the system, counting them
// when it may; counts them as refused when it may not.
bool take_write(std::size_t bytes);

// Returns whether a limit is set.
bool writes_limited();

// Returns the bytes refused since the limit was set, and the writes refused.
std::uint64_t refused_bytes();
std::uint64_t refused_writes();

#endif  // NATJOIN_PLATFORM_WRITE_LIMIT_H_
