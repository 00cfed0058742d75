// natural_small: a small relation seen where it lies in its file, through
// one read-only mapping, with a hash table of its keys, and each batch of
// working rows joined with the rows that agree on every shared column.
// Laying a small relation out in groups, as natural_join does, costs more
// memory and time than all its lookups save.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "io/byte_marks.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"
#include "join/engine_pass.h"
#include "join/key_hash.h"
#include "join/natural_batch.h"

namespace {

constexpr std::uint32_t kNoRow = UINT32_MAX;

// A slot of the hash table: a key, by its hash and the first row that has
// it.
struct hash_slot {
  std::uint32_t hash = 0;
  std::uint32_t first = kNoRow;  // kNoRow: the slot is empty
};

// A row of the relation: where it starts in the text, and the next row of
// its key.
struct row_entry {
  std::uint32_t start = 0;
  std::uint32_t next = kNoRow;
};

// The relation and its hash table. The rows of one key are chained in file
// order: from their slot's first row, each row's `next` is the next row of
// that key. A lookup compares its key with the first row of each slot of
// its hash, and walks only the rows of its own key.
struct small_relation : engine_state {
  block_rows in;                 // its file, seen where it lies
  std::string_view text;         // the rows, each followed by its line end, in `in`
  bool returns = false;          // whether a carriage return before a line feed ends a row too
  std::vector<row_entry> rows;   // and one more, whose start is the text's end
  std::vector<hash_slot> slots;  // a power of two of them, open addressing

  std::size_t count() const { return rows.empty() ? 0 : rows.size() - 1; }
  std::string_view row(std::size_t r) const {
    std::size_t end = rows[r + 1].start - 1;  // its line feed
    if (returns && end > rows[r].start && text[end - 1] == '\r') {
      --end;
    }
    return text.substr(rows[r].start, end - rows[r].start);
  }
};

// Returns the memory a small relation of `text` bytes and `rows` rows takes:
// its text, its rows' entries, and the table.
std::uint64_t small_memory(std::uint64_t text, std::uint64_t rows) {
  return text + (rows + 1) * sizeof(row_entry) +
         std::bit_ceil(rows + rows / 2 + 1) * sizeof(hash_slot);
}

bool fits(const pass_shape& shape, const join_limits& limits) {
  return shape.relation && shape.shared && shape.relation_bytes <= limits.small_index &&
         shape.relation_bytes <= whole_index_memory(limits);
}

// The most keys of one hash that a small relation holds: more would make
// every lookup of that hash compare with them all. A keyed hash gives no two
// keys of a small relation one hash but by chance, and hardly ever three;
// where it does, or under a hash that gives all keys one value, one index
// of the relation takes over (see natural_join).
constexpr int kMostOfOneHash = 8;

// A key sought in the table: its fields, its hash, and room to split rows in.
struct sought_key {
  const row_key& key;
  std::uint32_t hash;
  std::vector<std::string_view>& fields;
  row_key& found;  // room for the key of a slot's first row
};

// Returns the slot of `k`: the one that holds its key, or the empty one
// where it goes; -1 when more than kMostOfOneHash keys of its hash come
// before it.
std::ptrdiff_t slot_of(const small_relation& held, const join_keys& keys, const sought_key& k) {
  const std::size_t mask = held.slots.size() - 1;
  int others = 0;
  for (std::size_t s = k.hash & mask;; s = (s + 1) & mask) {
    const hash_slot& slot = held.slots[s];
    if (slot.first == kNoRow) {
      return static_cast<std::ptrdiff_t>(s);
    }
    if (slot.hash == k.hash) {
      relation_key(keys, held.row(slot.first), k.fields, k.found);
      if (k.found == k.key) {
        return static_cast<std::ptrdiff_t>(s);
      }
      if (++others > kMostOfOneHash) {
        return -1;
      }
    }
  }
}

// Sees the relation's rows where they lie in its file and notes where each
// starts; ends with fit::too_large when they are not all in view at once
// or would take, with their entries and table, more than `memory`.
fit_result hold_rows(const engine_pass& pass, std::uint64_t memory, small_relation& held) {
  std::string_view header;
  if (result failed =
          held.in.open_whole(pass.scratch, {pass.relation.file, 0, pass.relation.bytes}, header);
      !failed.ok()) {
    return {failed};
  }
  if (!held.in.rest_in_view(held.text)) {
    return {held.in.status(), fit::too_large};
  }
  held.returns = held.in.strips_cr();
  const std::string_view text = held.text;
  std::size_t rows = 0;
  for_each_feed(text, [&rows](std::size_t) { ++rows; });
  if (text.size() >= UINT32_MAX || small_memory(text.size(), rows) > memory) {
    return {success(), fit::too_large};
  }
  // Each row but the first starts after a line feed; the text ends with one.
  held.rows.reserve(rows + 1);
  held.rows.push_back({0, kNoRow});
  for_each_feed(text, [&held](std::size_t feed) {
    held.rows.push_back({static_cast<std::uint32_t>(feed + 1), kNoRow});
  });
  return {};  // the last entry is the text's end, after the last row's line feed
}

// Fills the hash table of the relation held in `held`, the rows taken from
// the last so that each slot ends up with the first of its key. Returns
// false when more than kMostOfOneHash keys share a hash.
bool chain_rows(small_relation& held, const join_keys& keys) {
  const std::size_t n = held.count();
  held.slots.assign(std::bit_ceil(n + n / 2 + 1), hash_slot{});
  std::vector<std::string_view> fields;
  row_key key;
  row_key found;
  for (std::size_t r = n; r-- > 0;) {
    relation_key(keys, held.row(r), fields, key);
    const std::uint32_t h = key_hash(key);
    const std::ptrdiff_t s = slot_of(held, keys, {key, h, fields, found});
    if (s < 0) {
      return false;
    }
    hash_slot& slot = held.slots[static_cast<std::size_t>(s)];
    held.rows[r].next = slot.first;
    slot = {h, static_cast<std::uint32_t>(r)};
  }
  return true;
}

// Holds the relation and fills its table; ends with fit::too_large when they
// would take more than whole_index_memory, or keys share a hash too often.
fit_result prepare(engine_pass& pass) {
  auto held = std::make_unique<small_relation>();
  fit_result loaded = hold_rows(pass, whole_index_memory(pass.limits), *held);
  if (!loaded.status.ok() || loaded.outcome == fit::too_large) {
    return loaded;
  }
  if (!chain_rows(*held, pass.keys)) {
    return {success(), fit::too_large};
  }
  pass.ready = std::move(held);
  return {};
}

// Calls visit(i, row) for each row of `held` with key batch[i], for each i
// in turn, the rows in file order; `fields` is room to split rows in.
void visit_small(const small_relation& held, const join_keys& keys, std::span<const row_key> batch,
                 const match_visitor& visit, std::vector<std::string_view>& fields) {
  row_key found;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::ptrdiff_t s = slot_of(held, keys, {batch[i], key_hash(batch[i]), fields, found});
    // No slot: more keys of its hash than the table holds, so not its own.
    for (std::uint32_t r = s < 0 ? kNoRow : held.slots[static_cast<std::size_t>(s)].first;
         r != kNoRow; r = held.rows[r].next) {
      visit(i, held.row(r));
    }
  }
}

// Joins the working rows with the relation held, gathered kWholeIndexBatch
// at a time and shared among the worker's threads when large (see
// write_joined_batches).
fit_result run(engine_pass& pass, pass_output& output) {
  const small_relation& held = static_cast<const small_relation&>(*pass.ready);
  const join_keys& keys = pass.keys;
  const match_finder find = [&](std::size_t, std::span<const row_key> batch,
                                const match_visitor& visit, std::vector<std::string_view>& split) {
    visit_small(held, keys, batch, visit, split);
  };
  write_joined_batches(keys, find, pass.worker, joined_memory(pass.limits.memory), kWholeIndexBatch,
                       output);
  return {output.rows.status()};
}

}  // namespace

// Its rows are read through the mapping of the relation's file while it
// joins: the file must stay, so holds_relation is off.
extern const engine_member natural_small_member = {
    engine::natural_small, "natural_small", false, fits, prepare, run};
