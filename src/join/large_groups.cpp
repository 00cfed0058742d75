/*
 * Writes and searches the headers of an index's large groups: 16 bytes, a table of 8-byte words,
 * then the rows as lines. write_large_headers runs once the rows are in place and records whether
 * a group's rows share one key or need a sorted table. A lookup goes straight to visit_large, or
 * first through begin_large and step_large, which narrow the search level by level with prefetches
 * between. Both sides must agree on header_words, key_prefix and the sort order.
 */
#include <algorithm>
#include <cstring>

#include "formats/row.h"
#include "join/index_layout.h"

namespace index_parts {

result too_large(const std::string& name) {
  return fail(name, "relation too large for natjoin to index");
}

// Counts a prefix and a start for each row, then levels of samples, each a kSample-th of the one
// below, rounded up, until one has at most kSample words. A group of kSample + 1 rows gets one
// level of 2 samples. Groups of one key keep the same space unwritten, as their rows are already
// placed when the keys are compared.
std::uint64_t header_words(std::uint64_t rows) {
  std::uint64_t words = 2 * rows;
  for (std::uint64_t level = rows; level > kSample;) {
    level = (level + kSample - 1) / kSample;
    words += level;
  }
  return words;
}

// Compares column by column, which can disagree with the order of key_prefix, so it decides only
// between rows of equal prefix.
int compare_key(const index_store& index, std::string_view row, const row_key& key,
                std::vector<std::string_view>& fields) {
  split_fields(row, index.key_width, fields);
  for (std::size_t j = 0; j < key.size(); ++j) {
    if (int c = field_or_empty(fields, index.key_cols[j]).compare(key[j]); c != 0) {
      return c;
    }
  }
  return 0;
}

bool row_has_key(const index_store& index, std::string_view row, const row_key& key,
                 std::vector<std::string_view>& fields) {
  split_fields(row, index.key_width, fields);
  for (std::size_t j = 0; j < key.size(); ++j) {
    if (field_or_empty(fields, index.key_cols[j]) != key[j]) {
      return false;
    }
  }
  return true;
}

// Packs the first 8 bytes of the key, commas between fields, highest byte first, so that comparing
// prefixes as integers compares their bytes in order. The fields ab and c give 0x61622c6300000000.
// Different keys can share a prefix, so a match must still be checked against the row.
std::uint64_t key_prefix(const row_key& key) {
  std::uint64_t prefix = 0;
  int taken = 0;
  auto take = [&](char c) {
    if (taken < 8) {
      prefix |= std::uint64_t{static_cast<unsigned char>(c)} << (56 - 8 * taken++);
    }
  };
  for (std::size_t j = 0; j < key.size() && taken < 8; ++j) {
    if (j > 0) {
      take(',');
    }
    for (std::size_t b = 0; b < key[j].size() && taken < 8; ++b) {
      take(key[j][b]);
    }
  }
  return prefix;
}

// Relies on a line feed ending each row. The view leaves it out, so the next row starts size() + 1
// bytes on.
std::string_view row_at(const index_store& index, std::uint64_t start) {
  const char* at = index.groups.data() + start;
  const void* feed = std::memchr(at, '\n', index.group_bytes - start);
  return std::string_view(at, static_cast<std::size_t>(static_cast<const char*>(feed) - at));
}

void begin_large(const index_store& index, std::uint64_t at, const row_key& key,
                 large_lookup& lookup) {
  lookup.sorted = index.groups[at + 1] == kSortedKeys;
  if (!lookup.sorted) {
    return;
  }
  sorted_keys sorted(index, at);
  lookup.prefix = key_prefix(key);
  lookup.from = sorted.from_top(1, lookup.prefix);
  sorted.prefetch(1, lookup.from);
}

// Called for level 1, then level 0: each call searches the words prefetched before it. After level
// 0, `from` is the row at which visit_large starts.
void step_large(const index_store& index, std::uint64_t at, int level, large_lookup& lookup) {
  if (!lookup.sorted) {
    return;
  }
  sorted_keys sorted(index, at);
  std::uint64_t found = sorted.first_in(level, lookup.from, lookup.prefix);
  if (level > 0) {
    lookup.from = sorted_keys::below(found);
    sorted.prefetch(level - 1, lookup.from);
  } else {
    lookup.from = found;
    if (found < sorted.n) {
      prefetch_for_read(index.groups.data() + sorted.start(found));
    }
  }
}

void visit_large(const index_store& index, std::uint64_t at, const key_visit& v,
                 const large_lookup* found) {
  const row_key& key = v.key;
  std::vector<std::string_view>& fields = v.fields;
  if (index.groups[at + 1] == kOneKey) {
    std::uint64_t n;
    std::memcpy(&n, index.groups.data() + at + 8, 8);
    std::uint64_t start = at + 16 + 8 * header_words(n);
    // Every row has the key of the first, or none has.
    if (!row_has_key(index, row_at(index, start), key, fields)) {
      return;
    }
    for (std::uint64_t r = 0; r < n; ++r) {
      std::string_view row = row_at(index, start);
      v.visit(v.i, row);
      start += row.size() + 1;
    }
    return;
  }
  sorted_keys sorted(index, at);
  const std::uint64_t prefix = key_prefix(key);
  // A given `found` must have been stepped through level 0 for this key and group, as its `from`
  // is taken as a row number.
  std::uint64_t r =
      found != nullptr ? found->from : sorted.first_in(0, sorted.from_top(0, prefix), prefix);
  if (r == sorted.n || sorted.prefix(r) != prefix) {
    return;
  }
  auto row_of = [&](std::uint64_t row) { return row_at(index, sorted.start(row)); };
  if (compare_key(index, row_of(r), key, fields) < 0) {
    // Other keys share the prefix: halving finds the first row whose key is
    // not below `key`.
    std::uint64_t low = r + 1, high = sorted.n;
    // With prefixes 3 5 5 5 9, prefix 5, r = 1 and row 3 the first not below: mid 3 sets high to
    // 3, mid 2 sets low to 3, and r becomes 3.
    while (low < high) {
      std::uint64_t mid = low + (high - low) / 2;
      std::uint64_t p = sorted.prefix(mid);
      bool below = p != prefix ? p < prefix : compare_key(index, row_of(mid), key, fields) < 0;
      if (below) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    r = low;
  }
  // If the key is absent, the first row looked at has a greater key or another prefix, and nothing
  // is visited.
  for (; r < sorted.n && sorted.prefix(r) == prefix; ++r) {
    std::string_view row = row_of(r);
    if (!row_has_key(index, row, key, fields)) {
      break;
    }
    v.visit(v.i, row);
  }
}

namespace {

// A row of a large group as its header orders it: its key_prefix, where it
// starts, and its number in the group.
struct sort_entry {
  std::uint64_t prefix;
  std::uint64_t start;
  std::size_t row;
};

// Room for the keys of the rows of one large group at a time.
struct group_keys {
  std::vector<std::string_view> keys;  // the key of row r at keys[r * width]
  std::vector<sort_entry> order;
  std::vector<std::string_view> fields;
  row_key first, key;
};

// Reads the key of each row of `group` into `room`, in file order; returns
// whether all its rows have one key.
bool read_group_keys(const index_store& index, const large_group& group, group_keys& room) {
  // Reading goes on after a second key turns up, since sorting needs every row's key. The keys are
  // views into index.groups, which must stay in place until the header is written.
  const std::size_t width = index.key_cols.size();
  room.keys.clear();
  room.order.clear();
  room.keys.reserve(group.rows * width);
  room.order.reserve(group.rows);
  bool one_key = true;
  std::uint64_t start = group.at + 16 + 8 * header_words(group.rows);
  for (std::uint64_t r = 0; r < group.rows; ++r) {
    std::string_view row = row_at(index, start);
    split_fields(row, index.key_width, room.fields);
    key_of(room.fields, index.key_cols, room.key);
    one_key = one_key && (r == 0 || room.key == room.first);
    if (r == 0) {
      room.first = room.key;
    }
    room.keys.insert(room.keys.end(), room.key.begin(), room.key.end());
    room.order.push_back({key_prefix(room.key), start, static_cast<std::size_t>(r)});
    start += row.size() + 1;
  }
  return one_key;
}

// Writes the header words of `group`, a large group of kSortedKeys whose
// keys `room` holds: its rows in key order, then the levels of samples.
void write_sorted_words(index_store& index, const large_group& group, group_keys& room) {
  const std::size_t width = index.key_cols.size();
  const std::vector<std::string_view>& keys = room.keys;
  auto key_order = [&](const sort_entry& a, const sort_entry& b) {
    // The prefix must decide first, as it does in visit_large: a! and b sort before a and z here,
    // because '!' is below the comma, though field by field a comes first.
    if (a.prefix != b.prefix) {
      return a.prefix < b.prefix;
    }
    for (std::size_t j = 0; j < width; ++j) {
      if (int c = keys[a.row * width + j].compare(keys[b.row * width + j]); c != 0) {
        return c < 0;
      }
    }
    // std::sort is not stable; the start keeps rows of one key in file order.
    return a.start < b.start;
  };
  std::sort(room.order.begin(), room.order.end(), key_order);
  char* words = index.groups.data() + group.at + 16;
  const std::uint64_t n = group.rows;
  for (std::uint64_t r = 0; r < n; ++r) {
    std::memcpy(words + 8 * r, &room.order[r].prefix, 8);
    std::memcpy(words + 8 * (n + r), &room.order[r].start, 8);
  }
  // Each level of samples from the one below it.
  const sorted_keys levels(index, group.at);
  // Built upward, as each level reads the one below: sample w is word w * kSample there.
  for (int l = 1; l <= levels.top; ++l) {
    for (std::uint64_t w = 0; w < levels.level_size[l]; ++w) {
      std::uint64_t sample = levels.word(levels.level_at[l - 1] + w * kSample);
      std::memcpy(words + 8 * (levels.level_at[l] + w), &sample, 8);
    }
  }
}

}  // namespace

void write_large_headers(index_store& index) {
  group_keys room;
  for (const large_group& group : index.large) {
    const bool one_key = read_group_keys(index, group, room);
    char* header = index.groups.data() + group.at;
    std::memset(header, 0, 16);
    header[0] = '\n';
    header[1] = one_key ? kOneKey : kSortedKeys;
    index.any_sorted = index.any_sorted || !one_key;
    // The count must be stored before write_sorted_words, whose sorted_keys is given only the
    // index and the group's position.
    std::memcpy(header + 8, &group.rows, 8);
    if (!one_key) {
      write_sorted_words(index, group, room);
    }
  }
  index.large.clear();
}

}  // namespace index_parts
