#include <algorithm>
#include <cstring>

#include "join/index_layout.h"

using namespace index_parts;

namespace {

// Returns whether a row of the relation has key `key`, as row_has_key does;
// a key of one column, the common case, is compared without splitting the row.
bool has_key(const index_store& index, std::string_view row, const row_key& key,
             std::vector<std::string_view>& fields) {
  if (key.size() == 1) {
    return field_at(row, index.key_cols[0]) == key[0];
  }
  return row_has_key(index, row, key, fields);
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
  while (*start != '\n') {
    // The group's end is a line feed too, so the search always finds one.
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
    std::string_view row(start, static_cast<std::size_t>(feed - start));
    if (has_key(index, row, v.key, v.fields)) {
      v.visit(v.i, row);
    }
    start = feed + 1;
  }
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

std::uint64_t relation_index::find_rows(std::uint32_t hash) const {
  return rep_->table.slots.size() == 0 ? 0 : rep_->table.group_of(hash);
}

void relation_index::prefetch_hash(std::uint32_t hash) const {
  if (rep_->table.slots.size() > 0) {
    prefetch_for_read(rep_->table.slots.data() + rep_->table.home(hash));
  }
}

void relation_index::prefetch_rows(std::uint64_t at) const {
  // A group starts at a whole word but may cross into the next cache line.
  prefetch_for_read(rep_->groups.data() + at);
  prefetch_for_read(rep_->groups.data() + std::min(at + 64, rep_->group_bytes - 1));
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
