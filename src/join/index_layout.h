#ifndef NATJOIN_JOIN_INDEX_LAYOUT_H_
#define NATJOIN_JOIN_INDEX_LAYOUT_H_

// The layout of a relation_index in memory, shared by the files that build
// it (index_build.cpp), write the headers of its large groups
// (large_groups.cpp) and look keys up in it (index_lookup.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/row.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/block_rows.h"
#include "join/hash_table.h"
#include "join/key_hash.h"
#include "join/large_array.h"
#include "join/relation_index.h"
#include "platform/prefetch.h"
#include "platform/side_thread.h"

namespace index_parts {

// Rows are read and hashed together kKeyBatch at a time, a batch shared
// among the threads in parts of at least kShareBatch rows (see
// batch_sizes.h).
// How many rows ahead the copy asks for the place a row goes to.
constexpr std::size_t kCopyAhead = 16;
// How many keys are looked up together, and how many keys apart the two
// loads of a lookup (its slot, then its group) are asked for.
constexpr std::size_t kLookupBatch = 64;
constexpr std::size_t kLookupDistance = 8;
// The fewest rows of a build that threads share the work of, and twice the
// fewest that each takes: below it, handing work over costs more than it
// saves.
constexpr std::size_t kShareBuild = std::size_t{1} << 16;

// The fewest bytes of a block whose first reading the threads share, and
// twice the fewest that each share takes.
constexpr std::size_t kShareRead = std::size_t{1} << 20;

// Returns how many parts work on `rows` rows is shared in among `threads`
// threads: 1 below `least` rows, else as many as there are threads, each
// of at least half of `least` rows.
inline int share_parts(std::size_t rows, std::size_t least, int threads) {
  if (rows < least || threads <= 1) {
    return 1;
  }
  return static_cast<int>(
      std::min<std::size_t>(2 * rows / least, static_cast<std::size_t>(threads)));
}

// Returns how many parts the work of a build of `rows` rows is shared in
// (see share_parts): 1 with no worker given, at most kMostSortParts.
inline int build_parts(std::size_t rows, const side_worker* worker) {
  return worker == nullptr
             ? 1
             : share_parts(rows, kShareBuild, std::min(worker->threads(), kMostSortParts));
}
// A group of more rows than this is a large group (see index_store): a
// lookup never walks more rows of a group than this, plus its matches.
constexpr std::size_t kWalkRows = 16;
// The key prefixes of a group of kSortedKeys are sampled in levels: every
// kSample-th of them, every kSample-th of those, and so on.
constexpr std::uint64_t kSample = 16;
// The most bytes the groups take for a row beside its text and line feed:
// padding and a group's end (9), and its words and share of a header in a
// large group (19).
constexpr std::uint64_t kMostPerRow = 28;
// The two kinds of large group, in the second byte of its header.
constexpr char kOneKey = 0;
constexpr char kSortedKeys = 1;

// The failure of a build of a relation beyond what 32-bit row numbers and
// word offsets can address.
result too_large(const std::string& name);

// Returns the words of the header of a large group of `rows` rows after its
// first two (see index_store).
std::uint64_t header_words(std::uint64_t rows);

// Where a batch of the first reading of a build ended: the rows read up to
// there, and the byte of the file where the next row starts.
struct read_mark {
  std::size_t rows = 0;
  std::uint64_t at = 0;
};

// A large group: the byte its header starts at, and its rows.
struct large_group {
  std::uint64_t at = 0;
  std::uint64_t rows = 0;
};

// The index: the hash table, and the groups it points into. Each group
// starts at a whole 8-byte word and holds the rows of one key hash in file
// order, each followed by a line feed, then one more line feed that ends the
// group (a row is never empty). The first word is unused, so no group starts
// at 0.
//
// A group of more than kWalkRows rows is large: a header goes before its
// rows, so that a lookup need not walk them all even when many keys share
// the hash (a weak hash, or one that a file was made against). The header
// is a word whose first byte is a line feed (no row starts the group then)
// and whose second says the kind of group, a word holding the count n of
// its rows, then header_words(n) words. In a group of kOneKey all rows have
// one key, and those words are unused. In a group of kSortedKeys they are
// the rows in key order (key_order), rows of one key in file order: the
// key_prefix of each row's key (n words), the byte where each row starts
// (n words), then levels of samples of the prefixes, each every kSample-th
// word of the level before, up to one of at most kSample words. A lookup
// reads kSample words or so of each level, top down, then searches by
// halving among rows whose keys share their prefix: a few loads from
// memory for each lookup, whatever the keys.
struct index_store {
  const scratch_files* scratch = nullptr;
  std::string name;                   // of the relation, in failures
  relation_block block;               // where a build from the file reads the rows
  std::vector<read_mark> read_marks;  // the ends of batches of its first reading
  std::vector<int> key_cols;
  std::size_t key_width = 0;  // the highest key column
  hash_table table;
  large_array<char> groups;
  std::uint64_t group_bytes = 0;
  std::vector<large_group> large;  // the large groups, their headers not yet written
  bool any_sorted = false;         // whether a large group is of kSortedKeys
  // The arrays of a build from the file. Like the groups and the table,
  // they keep their room from one build to the next, so that an index built
  // again (a relation joined a part at a time) reuses memory it already has.
  build_room room;
};

// Returns how the key of a row of the relation compares with `key`
// (negative, 0 or positive), field by field; `fields` is room to split it in.
int compare_key(const index_store& index, std::string_view row, const row_key& key,
                std::vector<std::string_view>& fields);

// Returns whether a row of the relation has key `key`; `fields` is room to split it in.
bool row_has_key(const index_store& index, std::string_view row, const row_key& key,
                 std::vector<std::string_view>& fields);

// Returns the first 8 bytes of a key's fields, a comma after each but the
// last, as a number whose order is theirs (zeros after a shorter key). Keys
// are ordered first by it, then field by field (key_order): most keys are
// told apart by one comparison of numbers.
std::uint64_t key_prefix(const row_key& key);

// Returns the row of the index's groups that starts at byte `start`, up to
// its line feed.
std::string_view row_at(const index_store& index, std::uint64_t start);

// A lookup of one key: the key, the number of the key that visit is called
// with, and room to split rows in.
struct key_visit {
  const row_key& key;
  std::size_t i;
  const match_visitor& visit;
  std::vector<std::string_view>& fields;
};

// The words of the header of a large group of kSortedKeys (see index_store).
// Level 0 is the prefixes of all rows; level l + 1 is every kSample-th word
// of level l.
struct sorted_keys {
  const char* words;
  std::uint64_t n;
  int top = 0;                 // the highest level
  std::uint64_t level_at[16];  // the first word of each level
  std::uint64_t level_size[16];

  sorted_keys(const index_store& index, std::uint64_t at) : words(index.groups.data() + at + 16) {
    std::memcpy(&n, index.groups.data() + at + 8, 8);
    level_at[0] = 0;
    level_size[0] = n;
    std::uint64_t next = 2 * n;
    while (level_size[top] > kSample) {
      level_size[top + 1] = (level_size[top] + kSample - 1) / kSample;
      level_at[top + 1] = next;
      next += level_size[top + 1];
      ++top;
    }
  }
  std::uint64_t word(std::uint64_t w) const {
    std::uint64_t value;
    std::memcpy(&value, words + 8 * w, 8);
    return value;
  }
  std::uint64_t prefix(std::uint64_t r) const { return word(r); }
  std::uint64_t start(std::uint64_t r) const { return word(n + r); }

  // Given `from`, a word of `level` at or before the first whose prefix is
  // not below `p` and no more than kSample before it, returns that word.
  std::uint64_t first_in(int level, std::uint64_t from, std::uint64_t p) const {
    std::uint64_t last = std::min(from + kSample + 1, level_size[level]);
    while (from < last && word(level_at[level] + from) < p) {
      ++from;
    }
    return from;
  }

  // Returns where to start first_in one level below, from the word `found`
  // that first_in gave on `level`.
  static std::uint64_t below(std::uint64_t found) { return found == 0 ? 0 : (found - 1) * kSample; }

  // Returns where first_in starts on `level`, going down from the top.
  std::uint64_t from_top(int level, std::uint64_t p) const {
    std::uint64_t from = 0;
    for (int l = top; l > level; --l) {
      from = below(first_in(l, from, p));
    }
    return from;
  }

  // Asks for the words first_in reads on `level` from `from` (up to three
  // cache lines), and on level 0 for where their rows start.
  void prefetch(int level, std::uint64_t from) const {
    std::uint64_t last = std::min(from + kSample, level_size[level] - 1);
    for (std::uint64_t w = from; w <= last + 7; w += 8) {
      prefetch_for_read(words + 8 * (level_at[level] + std::min(w, last)));
      if (level == 0) {
        prefetch_for_read(words + 8 * (n + std::min(w, last)));
      }
    }
  }
};

// The state of a lookup in a large group of kSortedKeys that visit_batch
// takes a step at a time, asking for the memory of the next step ahead.
struct large_lookup {
  std::uint64_t prefix = 0;
  std::uint64_t from = 0;  // where first_in starts on the level of the next step
  bool sorted = false;
};

// The first steps of a lookup of `key` in the large group at byte `at`
// (its header at hand): down to level 1, whose words it asks for.
void begin_large(const index_store& index, std::uint64_t at, const row_key& key,
                 large_lookup& lookup);

// The next step: level 1 to level 0, whose words it asks for; then level
// 0 to the row found, which it asks for.
void step_large(const index_store& index, std::uint64_t at, int level, large_lookup& lookup);

// Calls v.visit(v.i, row) for each row that has v.key of the large group
// whose header starts at byte `at` (see index_store). `found`, when given,
// is a lookup of v.key there that took all its steps.
void visit_large(const index_store& index, std::uint64_t at, const key_visit& v,
                 const large_lookup* found);

// The place of a row in the groups: the byte where it goes, and this bit
// when it is the last row of its group, whose end goes after it. Every byte
// of the groups then has one row that writes it, so that rows can be copied
// in any order, on any thread.
constexpr std::uint64_t kLastRow = std::uint64_t{1} << 63;

// First reading of a build from the file: sets `entries` to the key hash
// of every row of index.block in its high 32 bits and the row's number in
// its low 32 bits, in file order, `lengths` to the length of every row, and
// the index's read marks. Ends with fit::too_large, having read no further
// than needed to tell, when the rows would make an index larger than
// `memory` or than 32-bit row numbers and word offsets can address. A
// block of kShareRead bytes or more is read in shares, one on each of the
// worker's threads.
fit_result read_rows(index_store& index, std::uint64_t memory, side_worker& worker,
                     large_array<std::uint64_t>& entries, large_array<std::uint32_t>& lengths);

// The arrays a build lays its groups out from: the hash and row number of
// each row (see hash_table::slot_for), in row order; the length of each
// row; and room for as many places.
struct layout_input {
  large_array<std::uint64_t>& entries;
  std::span<const std::uint32_t> lengths;
  large_array<std::uint64_t>& offsets;
};

// Sorts the entries by hash and lays the groups out in hash order, the rows
// of a group in file order, each group followed by its end: fills the hash
// table, sets `row_offsets` (in `offsets`) to the place of each row by row
// number (see kLastRow) and `group_bytes` to the bytes the groups take, and
// makes room for them, left as their room holds them: the caller copies
// every row in. Shares the work of a large build with `worker`, when given.
result sort_and_lay_out(index_store& index, const layout_input& in, side_worker* worker,
                        std::span<std::uint64_t>& row_offsets);

// Writes the header of each large group, its rows copied in (see
// index_store): a group whose rows have more than one key gets its pairs,
// sorted by key_order.
void write_large_headers(index_store& index);

}  // namespace index_parts

struct relation_index::representation : index_parts::index_store {};

#endif  // NATJOIN_JOIN_INDEX_LAYOUT_H_
