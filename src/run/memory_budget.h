#ifndef NATJOIN_RUN_MEMORY_BUDGET_H_
#define NATJOIN_RUN_MEMORY_BUDGET_H_

#include <cstdint>

#include "io/result.h"

// The environment variable that sets the memory budget.
inline constexpr const char* kMemoryVariable = "NATJOIN_MEMORY";

// Sets `bytes` to the memory a run's join passes may hold rows in: `setting`
// (the variable's value; null or empty when it is not set) as a number of bytes with
// an optional K, M, G or T suffix (powers of 1024), or else a quarter of
// `physical` bytes of memory (1 GiB when that is 0, unknown). Returns the
// failure of a setting that is not such a size, leaving `bytes` untouched.
result memory_budget(const char* setting, std::uint64_t physical, std::uint64_t& bytes);

#endif  // NATJOIN_RUN_MEMORY_BUDGET_H_
