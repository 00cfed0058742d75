#ifndef NATJOIN_PLATFORM_TEMPORARY_NAME_H_
#define NATJOIN_PLATFORM_TEMPORARY_NAME_H_

#include <random>
#include <string>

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

#endif  // NATJOIN_PLATFORM_TEMPORARY_NAME_H_
