#ifndef NATJOIN_JOIN_KEY_HASH_H_
#define NATJOIN_JOIN_KEY_HASH_H_

#include <cstdint>
#include <string_view>
#include <vector>

// A key: the fields of a row in the key columns, in key-column order.
using row_key = std::vector<std::string_view>;

// Returns the hash under which the join files `key`: a keyed hash whose key
// is a secret drawn once per run from the system's random source, so that
// no input file can be made whose keys collide. Rows with different keys
// whose hashes collide are still told apart; nothing written depends on it.
std::uint32_t key_hash(const row_key& key);

// The secret key_hash is keyed with.
struct key_hash_secret {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// For tests only: from now on key_hash is keyed with `secret` (no join may
// be running meanwhile).
void set_key_hash_secret(key_hash_secret secret);

// A hash function to put in key_hash's place.
using key_hash_function = std::uint32_t (*)(const row_key& key);

// For tests only: from now on key_hash returns what `replacement` returns,
// or is itself again when it is null (no join may be running meanwhile).
void replace_key_hash(key_hash_function replacement);

// For tests only: a hash that returns one and the same value for every
// key, the worst a hash can do.
std::uint32_t constant_key_hash(const row_key& key);

#endif  // NATJOIN_JOIN_KEY_HASH_H_
