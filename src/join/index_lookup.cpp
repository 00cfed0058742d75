#include <algorithm>
#include <cstring>

#include "join/index_layout.h"

using namespace index_parts;

namespace {

// Returns whether field `col` of `row` is `field`, which holds no comma.
// The first field, the common case, is compared where it starts the row,
// without a search for its end.
bool field_is(std::string_view row, int col, std::string_view field) {
  if (col == 1) {
    return row.starts_with(field) && (row.size() == field.size() || row[field.size()] == ',');
  }
  return field_at(row, col) == field;
}

// Returns whether a row of the relation has key `key`, as row_has_key does;
// a key of one column, the common case, is compared without splitting the row.
bool has_key(const index_store& index, std::string_view row, const row_key& key,
             std::vector<std::string_view>& fields) {
  if (key.size() == 1) {
    return field_is(row, index.key_cols[0], key[0]);
  }
  return row_has_key(index, row, key, fields);
}

// Calls visit(i, row) for each row of the small group at `start`, in groups
// that end before `end`, for which has(row) holds.
template <class Has>
void walk_small(const char* start, const char* end, std::size_t i, const match_visitor& visit,
                Has has) {
  while (*start != '\n') {
    // The group's end is a line feed too, so the search always finds one.
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
    std::string_view row(start, static_cast<std::size_t>(feed - start));
    if (has(row)) {
      visit(i, row);
    }
    start = feed + 1;
  }
}

// Calls v.visit(v.i, row) for each row of the group at byte `at` that has v.key.
void visit_group(const index_store& index, std::uint64_t at, const key_visit& v,
                 const large_lookup* found = nullptr) {
  if (at == 0) {
    return;
  }
  const char* end = index.groups.data() + index.group_bytes;
  const char* start = index.groups.data() + at;
  if (*start == '\n') {
    visit_large(index, at, v, found);
    return;
  }
  walk_small(start, end, v.i, v.visit,
             [&](std::string_view row) { return has_key(index, row, v.key, v.fields); });
}

// visit_matches for keys[first, first + n), n at most kLookupBatch. Each
// lookup is begun in steps, kLookupDistance keys apart, ahead of the key
// being visited: its slot, then its group, then (in a large group) the
// words its search reads.
void visit_batch(const index_store& index, std::span<const row_key> keys, std::size_t first,
                 std::size_t n, const match_visitor& visit, std::vector<std::string_view>& fields) {
  std::uint32_t hashes[kLookupBatch];
  std::uint64_t groups[kLookupBatch];
  large_lookup large[kLookupBatch];
  // The steps of a lookup, each some keys ahead of the key being visited.
  constexpr std::size_t kGroupDistance = kLookupDistance;
  constexpr std::size_t kHeaderDistance = 2 * kLookupDistance;
  constexpr std::size_t kLevel1Distance = kHeaderDistance + kLookupDistance / 2;
  constexpr std::size_t kLevel0Distance = kLevel1Distance + kLookupDistance / 2;
  // Without a group of kSortedKeys, the steps in between are skipped.
  const bool any_sorted = index.any_sorted;
  const std::size_t visit_distance =
      any_sorted ? kLevel0Distance + kLookupDistance / 2 : kHeaderDistance;
  // Returns whether step `distance` falls on a key of the batch at time
  // `t`, and sets `j` to that key.
  auto due = [&](std::size_t t, std::size_t distance, std::size_t& j) {
    j = t - distance;
    return t >= distance && j < n;
  };
  auto is_large = [&](std::size_t j) { return groups[j] != 0 && index.groups[groups[j]] == '\n'; };
  for (std::size_t t = 0, j = 0; t < n + visit_distance; ++t) {
    if (t < n) {
      hashes[t] = key_hash(keys[first + t]);
      prefetch_for_read(index.table.slots.data() + index.table.home(hashes[t]));
    }
    if (due(t, kGroupDistance, j)) {
      std::uint64_t at = index.table.group_of(hashes[j]);
      groups[j] = at;
      prefetch_for_read(index.groups.data() + at);
      prefetch_for_read(index.groups.data() + std::min(at + 64, index.group_bytes - 1));
    }
    // A large group's header has come in by now: its search goes a level
    // at a time, asking for the words of the next.
    if (any_sorted && due(t, kHeaderDistance, j)) {
      large[j].sorted = false;
      if (is_large(j)) {
        begin_large(index, groups[j], keys[first + j], large[j]);
      }
    }
    if (any_sorted && due(t, kLevel1Distance, j) && large[j].sorted) {
      step_large(index, groups[j], 1, large[j]);
    }
    if (any_sorted && due(t, kLevel0Distance, j) && large[j].sorted) {
      step_large(index, groups[j], 0, large[j]);
    }
    if (due(t, visit_distance, j)) {
      visit_group(index, groups[j], {keys[first + j], first + j, visit, fields},
                  any_sorted && large[j].sorted ? &large[j] : nullptr);
    }
  }
}

}  // namespace

index_probe relation_index::probe() const {
  const index_store& index = *rep_;
  index_probe probe;
  if (index.table.slots.size() > 0) {
    probe.slots = index.table.slots.data();
    probe.last_slot = static_cast<std::uint32_t>(index.table.slots.size() - 1);
  }
  probe.groups = index.groups.data();
  probe.last_byte = index.group_bytes == 0 ? 0 : index.group_bytes - 1;
  probe.shift = index.table.shift;
  probe.key_col = index.key_cols.size() == 1 ? index.key_cols[0] : 0;
  return probe;
}

void prefetch_hash(const index_probe& probe, std::uint32_t hash) {
  if (probe.slots != nullptr) {
    prefetch_for_read(probe.slots + hash_table::slot_home(hash, probe.shift));
  }
}

std::uint64_t find_rows(const index_probe& probe, std::uint32_t hash) {
  if (probe.slots == nullptr) {
    return 0;
  }
  const std::uint64_t slot =
      probe.slots[hash_table::find_slot(probe.slots, probe.last_slot, probe.shift, hash)];
  return slot != 0 && hash_table::hash_of(slot) == hash
             ? std::uint64_t{hash_table::word_of(slot)} * 8
             : 0;
}

void prefetch_rows(const index_probe& probe, std::uint64_t at) {
  // A group starts at a whole word but may cross into the next cache line.
  prefetch_for_read(probe.groups + at);
  prefetch_for_read(probe.groups + std::min(at + 64, probe.last_byte));
}

bool visit_probed_rows(const index_probe& probe, std::uint64_t at, const row_key& key,
                       std::size_t i, const match_visitor& visit) {
  const char* start = probe.groups + at;
  if (probe.key_col == 0 || key.size() != 1 || *start == '\n') {
    return false;
  }
  walk_small(start, probe.groups + probe.last_byte + 1, i, visit,
             [&](std::string_view row) { return field_is(row, probe.key_col, key[0]); });
  return true;
}

void relation_index::visit_rows(std::uint64_t at, const row_key& key, std::size_t i,
                                const match_visitor& visit,
                                std::vector<std::string_view>& fields) const {
  visit_group(*rep_, at, {key, i, visit, fields});
}

void relation_index::visit_matches(std::span<const row_key> keys,
                                   const match_visitor& visit) const {
  std::vector<std::string_view> fields;
  for (std::size_t begin = 0; begin < keys.size(); begin += kLookupBatch) {
    visit_batch(*rep_, keys, begin, std::min(kLookupBatch, keys.size() - begin), visit, fields);
  }
}
