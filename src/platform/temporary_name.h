#ifndef NATJOIN_PLATFORM_TEMPORARY_NAME_H_
#define NATJOIN_PLATFORM_TEMPORARY_NAME_H_

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/random.h"

// Returns a name for a temporary file: ".natjoin-" and eight random letters
// and digits drawn from `random`. Short and of fixed length, so that it fits
// wherever the output's own name fits; never ends in ".txt", so it is never
// a scratch file's name.
inline std::string temporary_name(std::mt19937_64& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = ".natjoin-";
  for (int i = 0; i < 8; ++i) {
    name += kLetters[pick(random)];
  }
  return name;
}

// Returns whether `name` is one that temporary_name() gives.
inline bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kStart = ".natjoin-";
  if (name.size() != kStart.size() + 8 || !name.starts_with(kStart)) {
    return false;
  }
  for (char c : name.substr(kStart.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// Calls `create(name)` with new temporary names until one is not taken yet,
// and sets `name` to that one; returns the first failure other than a taken
// name, or the last one after 100 tries.
template <class Create>
std::error_code create_under_new_name(Create create, std::string& name) {
  // The system's random source, read once; std::random_device only where
  // it fails (setting one up probes the processor, slowly on a virtual
  // machine).
  std::uint64_t seed = 0;
  if (!random_bytes(&seed, sizeof seed)) {
    seed = std::random_device()();
  }
  std::mt19937_64 random(seed);
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name(random);
    error = create(candidate);
    if (!error) {
      name = candidate;
      return {};
    }
    if (error != std::errc::file_exists) {
      return error;
    }
  }
  return error;
}

#endif  // NATJOIN_PLATFORM_TEMPORARY_NAME_H_
