#include "test_util.h"

#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "io/result.h"
#include "join/relation_index.h"

::testing::AssertionResult is_ok(const result& r) {
  if (r.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << r.message();
}

std::pair<std::string, std::string> colliding_keys() {
  // Among a few hundred thousand keys two 32-bit hashes almost surely meet.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (int i = 0; i < 2000000; ++i) {
    std::string key = "k" + std::to_string(i);
    auto [it, fresh] = seen.emplace(key_hash({key}), key);
    if (!fresh) {
      return {it->second, key};
    }
  }
  throw std::runtime_error("no two keys with the same hash");
}
