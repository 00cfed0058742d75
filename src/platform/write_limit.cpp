#include "platform/write_limit.h"

#include <atomic>

namespace {

// The bytes writes may still take, and what was refused; several threads
// write at once.
std::atomic<std::uint64_t> left{kNoWriteLimit};
std::atomic<std::uint64_t> refused{0};
std::atomic<std::uint64_t> refusals{0};

}  // namespace

void limit_writes(std::uint64_t bytes) {
  refused = 0;
  refusals = 0;
  left = bytes;
}

bool take_write(std::size_t bytes) {
  std::uint64_t now = left.load();
  if (now == kNoWriteLimit) {
    return true;
  }
  while (now >= bytes) {
    if (left.compare_exchange_weak(now, now - bytes)) {
      return true;
    }
  }
  refused += bytes;
  ++refusals;
  return false;
}

bool writes_limited() {
  return left.load() != kNoWriteLimit;
}

std::uint64_t refused_bytes() {
  return refused.load();
}

std::uint64_t refused_writes() {
  return refusals.load();
}
