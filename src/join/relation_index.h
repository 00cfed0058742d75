#ifndef NATJOIN_JOIN_RELATION_INDEX_H_
#define NATJOIN_JOIN_RELATION_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/result.h"
#include "io/scratch.h"
#include "join/block_rows.h"
#include "join/fit.h"
#include "join/key_hash.h"
#include "join/large_array.h"
#include "platform/side_thread.h"

// Returns the most memory an index of `rows` rows of `bytes` bytes in all
// (line feeds included) takes while it is built and used.
inline std::uint64_t index_bytes(std::uint64_t rows, std::uint64_t bytes) {
  // Per row: a hash entry, an offset (8 bytes each) and a length (4), kept
  // for the next build; a table slot (8 bytes, up to 3 slots per hash); and
  // the row's padding in the groups (up to 8 bytes, and an end).
  return bytes + 56 * rows + 4096;
}

// The arrays an index is built with. Builds one after the other that share
// them reuse the same memory, instead of each having the system hand out
// and clear fresh pages.
struct build_room {
  large_array<std::uint64_t> entries;
  large_array<std::uint32_t> lengths;  // used by a build from the file alone
  large_array<std::uint64_t> offsets;
  // Memory that build_rows lays its groups out in, and its hash table,
  // where they have the room: memory rows were read into before, written
  // up to the `written` value. Where the index takes less, it moves to
  // memory of its own, so that it holds no page it does not use.
  large_array<char> groups;
  std::size_t groups_written = 0;
  large_array<std::uint64_t> slots;
  std::size_t slots_written = 0;
};

// The length of a row held in memory and the key_hash of its key.
struct row_mark {
  std::uint32_t length;
  std::uint32_t hash;
};

// Rows of a relation held in memory: their text, each row followed by a
// line feed, and marks[r], the mark of row r.
struct row_run {
  std::string_view text;
  std::span<const row_mark> marks;
};

// Receives the matches of keys[i]: called with i and one matching row.
using match_visitor = std::function<void(std::size_t i, std::string_view row)>;

// What a lookup in a relation_index reads of it, as plain values held apart
// from the index: where many indexes are looked up in turn (one for each
// partition of a relation), theirs lie side by side in a few cache lines
// instead of each in an object of its own.
struct index_probe {
  const std::uint64_t* slots = nullptr;  // the hash table; null when it has no rows
  const char* groups = nullptr;          // the groups the table points into
  std::uint64_t last_byte = 0;           // the last byte of the groups
  std::uint32_t last_slot = 0;           // the table's last slot (a free one)
  std::int32_t shift = 32;               // see hash_table
  std::int32_t key_col = 0;              // the key's column when it has one, else 0
};

// The rows of a relation's scratch file (the lines after its header line, up
// to the first empty line), held in memory for one join pass and looked up by
// key. The key of a row is its fields in the key columns, a missing field
// counting as empty.
class relation_index {
 public:
  relation_index();
  ~relation_index();
  relation_index(const relation_index&) = delete;
  relation_index& operator=(const relation_index&) = delete;

  // Indexes the rows of `block`, a relation block in a scratch file this run
  // made, on the relation columns `key_cols` (from 1, at least one): the
  // rows after its header line. Reads the block to its end, then once more;
  // never changes it. When the index would take more than `memory` bytes (see
  // index_bytes), or more rows than it can number, stops reading, holds no
  // rows and ends with fit::too_large. Shares the hashing of large batches
  // of rows with `worker`. An index built again reuses the memory of the
  // build before.
  fit_result build(const scratch_files& scratch, const relation_block& block,
                   std::vector<int> key_cols, std::uint64_t memory, side_worker& worker);

  // Calls `visit(i, row)` for keys[0], keys[1], ... in turn: for each key
  // every row that has it, in file order. The lookups of a batch overlap, so
  // that their waits for memory do too.
  void visit_matches(std::span<const row_key> keys, const match_visitor& visit) const;

  // Indexes the rows of `runs`, which follow each other in file order, on
  // the relation columns `key_cols`. Keeps no view into the runs, and
  // builds in `room`, whose groups' and slots' memory it takes (leaving it
  // what the index held before). The slots' memory may be that of the
  // runs' marks: they are read before the table is laid out. Fails,
  // holding no rows, when the rows are more than it can address; `name`
  // names the relation then.
  result build_rows(const std::string& name, std::vector<int> key_cols,
                    std::span<const row_run> runs, build_room& room);

  // Returns what a lookup in the index reads of it (see index_probe),
  // valid until the index is built again or gone.
  index_probe probe() const;

  // Calls `visit(i, row)` for each row at `at` (from find_rows) that has
  // key `key`, in file order; `fields` is room to split the rows in.
  void visit_rows(std::uint64_t at, const row_key& key, std::size_t i, const match_visitor& visit,
                  std::vector<std::string_view>& fields) const;

  // Gives back all the memory the index holds, at once; it may then only be
  // destroyed.
  void give_back();

 private:
  struct representation;
  std::unique_ptr<representation> rep_;
};

// Asks for the memory where find_rows(probe, hash) starts to look, ahead of
// it, so that the wait for it overlaps other work.
void prefetch_hash(const index_probe& probe, std::uint32_t hash);

// Returns where the rows whose keys hash to `hash` lie in the index of
// `probe`, for visit_rows; 0 when there are none.
std::uint64_t find_rows(const index_probe& probe, std::uint32_t hash);

// Asks for the memory of the rows at `at` (from find_rows, not 0) ahead of
// visit_rows, so that the wait for it overlaps other work.
void prefetch_rows(const index_probe& probe, std::uint64_t at);

// Calls `visit(i, row)` for each row at `at` (from find_rows, not 0) that
// has key `key`, in file order, and returns true, where `probe` alone tells
// them: a small group and a key of one column. Returns false, having
// visited nothing, where the index itself must tell (visit_rows).
bool visit_probed_rows(const index_probe& probe, std::uint64_t at, const row_key& key,
                       std::size_t i, const match_visitor& visit);

#endif  // NATJOIN_JOIN_RELATION_INDEX_H_
