#ifndef NATJOIN_JOIN_RELATION_INDEX_H_
#define NATJOIN_JOIN_RELATION_INDEX_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

// A relation's scratch file held in memory for one join pass: its header
// line, then its rows, the lines after the header up to the first empty line.
struct relation_rows {
  std::string text;
  std::string_view header;
  // Row r is text[starts[r], starts[r + 1] - 1): the bytes before its line feed.
  std::vector<std::uint64_t> starts;
};

// Reads the file at `path` into `rows`; `name` names it in a failure.
[[nodiscard]] outcome load_relation(const std::filesystem::path& path, const std::string& name,
                                    relation_rows& rows);

inline std::size_t row_count(const relation_rows& rows) {
  return rows.starts.empty() ? 0 : rows.starts.size() - 1;
}

inline std::string_view row_at(const relation_rows& rows, std::size_t r) {
  return std::string_view(rows.text).substr(rows.starts[r],
                                            rows.starts[r + 1] - rows.starts[r] - 1);
}

// An index from the key of a relation row, the tuple of its fields in the
// key columns (a field the row lacks is empty), to the rows with that key.
struct relation_index {
  std::vector<int> key_cols;  // the relation column of each shared pair, in pair order
  std::size_t key_width = 0;  // the highest of them
  // Hash table of the distinct keys: a used slot holds the key's hash in its
  // high 32 bits and 1 + the first row with that key in its low 32 bits; 0 is free.
  std::vector<std::uint64_t> slots;
  // 1 + the next row, in file order, whose key has the same hash; 0 ends.
  // Rows with different keys share a chain only when their hashes collide.
  std::vector<std::uint32_t> next;
  // Room for the fields of a probed row, kept to spare an allocation per probe.
  std::vector<std::string_view> probe_fields, probe_key;
};

// Returns the most rows an index can hold.
constexpr std::size_t kMaxIndexedRows = UINT32_MAX - 1;

// Builds the index of `rows` on `key_cols`; `rows` must outlive it and hold
// at most kMaxIndexedRows rows.
void build_index(const relation_rows& rows, std::vector<int> key_cols, relation_index& index);

// Returns 1 + the first row (in file order) whose key equals `key`, or 0.
// next_match from there gives the others.
std::uint32_t find_key(relation_index& index, const relation_rows& rows,
                       const std::vector<std::string_view>& key);

// Returns 1 + the first row from row r - 1 on (in file order) whose key
// equals `key`, or 0; r is 1 + a row with the same key hash, or 0.
std::uint32_t next_match(relation_index& index, const relation_rows& rows,
                         const std::vector<std::string_view>& key, std::uint32_t r);

// Like find_key, for a key whose key_hash is `hash`.
std::uint32_t find_hashed(relation_index& index, const relation_rows& rows,
                          const std::vector<std::string_view>& key, std::uint32_t hash);

// Returns the hash of a key, the same for a working row as for a relation row.
std::uint32_t key_hash(const std::vector<std::string_view>& key);

// How many steps a lookup is split into by prefetch_lookup.
constexpr int kLookupSteps = 4;

// Asks the processor to start loading what step `step` (0 to kLookupSteps - 1)
// of a lookup of a key with hash `hash` reads: 0 the slot; 1 the start and
// link of the first row with that hash; 2 its text and the start and link of
// the second; 3 the second's text. Each step reads what the step before it
// loaded, so that lookups of several rows, each a step apart, wait for memory
// together. Only a hint: it changes nothing.
void prefetch_lookup(const relation_index& index, const relation_rows& rows, std::uint32_t hash,
                     int step);

#endif  // NATJOIN_JOIN_RELATION_INDEX_H_
