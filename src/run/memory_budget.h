#ifndef NATJOIN_RUN_MEMORY_BUDGET_H_
#define NATJOIN_RUN_MEMORY_BUDGET_H_

#include <cstdint>

#include "io/result.h"
#include "platform/memory.h"

// The environment variable that sets the memory budget.
inline constexpr const char* kMemoryVariable = "NATJOIN_MEMORY";

// Returns the budget a run takes when the variable is not set: the smallest
// of a quarter of the physical memory (1 GiB when that is unknown), half of
// the limit on the address space less 128 MiB (thread stacks and the
// program take that much of it), half of the limit on data, and half of
// the memory limit of the process's group; never below kLeastMemory.
std::uint64_t default_budget(const memory_limits& limits);

// Sets `bytes` to the memory a run's join passes may hold rows in: `setting`
// (the variable's value; null or empty when it is not set) as a number of
// bytes with an optional K, M, G or T suffix (powers of 1024; k, m, g and t
// too), or else default_budget(limits). Returns the failure of a setting
// that is not such a size, is too large for 64 bits, or is below
// kLeastMemory, leaving `bytes` untouched.
result memory_budget(const char* setting, const memory_limits& limits, std::uint64_t& bytes);

#endif  // NATJOIN_RUN_MEMORY_BUDGET_H_
