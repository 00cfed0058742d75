#ifndef NATJOIN_JOIN_RELATION_INDEX_H_
#define NATJOIN_JOIN_RELATION_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/result.h"
#include "io/scratch.h"

// A relation's scratch file held in memory for one join pass: its header
// line, then its rows, the lines after the header up to the first empty line.
struct relation_rows {
  std::string text;
  std::string_view header;
  // Row r is text[starts[r], starts[r + 1] - 1): the bytes before its line feed.
  std::vector<std::uint64_t> starts;
};

// Reads scratch file `name` into `rows`.
result load_relation(const scratch_files& scratch, const std::string& name, relation_rows& rows);

inline std::size_t row_count(const relation_rows& rows) {
  return rows.starts.empty() ? 0 : rows.starts.size() - 1;
}

inline std::string_view row_at(const relation_rows& rows, std::size_t r) {
  return std::string_view(rows.text).substr(rows.starts[r],
                                            rows.starts[r + 1] - rows.starts[r] - 1);
}

// The rows of a relation's scratch file, indexed by key. The key of a row is
// the tuple of its fields in the key columns (a field the row lacks is
// empty). The rows are held grouped by the hash of their key, each group in
// file order, so that a lookup reads one slot and then one stretch of memory.
struct relation_index {
  std::vector<int> key_cols;  // the relation column of each shared pair, in pair order
  std::size_t key_width = 0;  // the highest of them
  // Hash table: a used slot holds a key hash in its high 32 bits and, in its
  // low 32 bits, where the group of that hash starts in `groups`, in units of
  // 8 bytes; 0 is free. A hash is looked for from the slot its high bits
  // give: hash >> shift.
  std::vector<std::uint64_t> slots;
  int shift = 32;
  // The groups, each starting at a whole unit: its rows, each followed by a
  // line feed, then a line feed that ends the group (a row is never empty).
  // The first unit is unused.
  std::unique_ptr<char[]> groups;
  std::uint64_t group_bytes = 0;
};

// Builds the index on `key_cols` of the rows of the relation's scratch file
// `name`. Reads the file twice and changes nothing in it.
result build_index(const scratch_files& scratch, const std::string& name, std::vector<int> key_cols,
                   relation_index& index);

// Returns the hash of a key, the same for a working row as for a relation row.
std::uint32_t key_hash(const std::vector<std::string_view>& key);

// Returns where the group of rows whose key has hash `hash` starts, for
// next_in_group; 0 when no row has a key with that hash. Rows with different
// keys share a group only when their hashes collide.
std::uint64_t find_group(const relation_index& index, std::uint32_t hash);

// Points `row` at the row at `at` and moves `at` on to the next row of the
// group; returns false, leaving `row` as it was, at the end of the group.
bool next_in_group(const relation_index& index, std::uint64_t& at, std::string_view& row);

// Returns whether a relation row has key `key`, given its first fields (at
// least key_width of them, or all when it has fewer).
bool has_key(const relation_index& index, const std::vector<std::string_view>& fields,
             const std::vector<std::string_view>& key);

// How many steps a lookup is split into by prefetch_lookup.
constexpr int kLookupSteps = 2;

// Asks the processor to start loading what step `step` (0 to kLookupSteps - 1)
// of a lookup of a key with hash `hash` reads: 0 the slot, 1 the start of
// the group, once the slot is loaded. Lookups of several rows, each a step
// apart, thus wait for memory together. Only a hint: it changes nothing.
void prefetch_lookup(const relation_index& index, std::uint32_t hash, int step);

#endif  // NATJOIN_JOIN_RELATION_INDEX_H_
