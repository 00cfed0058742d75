#include "join/relation_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "formats/row.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "join/batch_sizes.h"
#include "join/changed.h"
#include "platform/prefetch.h"
#include "platform/side_thread.h"

namespace {

// Rows are read and hashed together kKeyBatch at a time, a batch of at
// least kShareBatch rows half on each thread (see batch_sizes.h).
// How many rows ahead the copy asks for the place a row goes to.
constexpr std::size_t kCopyAhead = 16;
// How many keys are looked up together, and how many keys apart the two
// loads of a lookup (its slot, then its group) are asked for.
constexpr std::size_t kLookupBatch = 64;
constexpr std::size_t kLookupDistance = 8;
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

// Reads the rows of a relation's scratch file (the lines after its header
// line, up to the first empty line) a batch at a time.
struct row_reader {
  line_reader in;
  bool ended = false;
  std::vector<std::string_view> rows;

  std::uint64_t size = 0;  // of the bytes read: the whole file or a block of it

  // Opens the file at byte `offset`, where a block of `bytes` bytes starts,
  // and sets `header` to its first line.
  result open(const scratch_files& scratch, const std::string& name, std::uint64_t offset,
              std::uint64_t bytes, std::string_view& header) {
    ended = false;
    std::uint64_t file_size = scratch_size(scratch, name);
    size = std::min(bytes, file_size - std::min(offset, file_size));
    // A block of a buffer's size or more is read twice through the file's
    // pages, never copied; mapping a small chunk costs more than reading it.
    in.use_mapping(size >= kReadAhead);
    if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
      return failed;
    }
    // A buffer larger than the block would hold nothing more; a chunk of a
    // spill file is far smaller than kReadAhead.
    in.read_ahead(static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, size + 1)));
    if (offset > 0 && !in.seek(offset)) {
      return in.status();
    }
    in.read(header);
    return in.status();
  }

  // Takes the next batch into `rows`; returns false when none is left.
  bool next() {
    if (ended || !in.read_batch(rows, kKeyBatch)) {
      return false;
    }
    auto empty = std::find(rows.begin(), rows.end(), std::string_view());
    if (empty != rows.end()) {
      rows.erase(empty, rows.end());
      ended = true;
    }
    return !rows.empty();
  }
};

// An open-addressing hash table with linear probing, from a key hash to
// where its group of rows starts. A used slot holds the hash in its high 32
// bits and the group's start, counted in 8-byte words, in its low 32 bits;
// 0 is a free slot. A hash is looked for from the slot its top bits give, so
// that slots of increasing hashes follow each other. The hashes are put in
// in increasing order, each in the first free slot from its home on, past
// the end of the table's power of two where need be (never wrapping round
// to its start): from any home on, the slots up to the first free one then
// hold increasing hashes, and a lookup finds its hash among them by
// doubling its steps, then halving, whatever the hashes.
struct hash_table {
  large_array<std::uint64_t> slots;
  int shift = 32;

  static std::uint32_t hash_of(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
  }
  static std::uint32_t word_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
  static std::uint64_t slot_for(std::uint32_t hash, std::uint64_t word) {
    return (std::uint64_t{hash} << 32) | word;
  }

  // Empties the table and gives it room for the `distinct` hashes of
  // `entries` (sorted, the hash in the high 32 bits of each) and a free
  // slot after the last.
  void reset(std::span<const std::uint64_t> entries, std::size_t distinct) {
    std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, distinct + distinct / 2));
    shift = 32 - std::countr_zero(capacity);
    std::size_t end = 0;  // past the slot the last hash so far goes to
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || hash_of(entries[i]) != hash_of(entries[i - 1])) {
        end = std::max(end, home(hash_of(entries[i]))) + 1;
      }
    }
    slots.assign(std::max(capacity, end) + 1, 0);
  }

  std::size_t home(std::uint32_t hash) const { return shift == 32 ? 0 : hash >> shift; }

  // Returns the slot that holds `hash`, else the slot where a lookup of it
  // ends: a free one (where it would go) or one of a higher hash.
  std::size_t find(std::uint32_t hash) const {
    auto reached = [&](std::size_t s) { return slots[s] == 0 || hash_of(slots[s]) >= hash; };
    std::size_t low = home(hash);
    if (reached(low)) {
      return low;
    }
    // slots[low] is below `hash`: steps of 1, 2, 4, ... to a slot reached
    // (the last slot is free), then halving between the two.
    const std::size_t last = slots.size() - 1;
    std::size_t high = low + 1;
    for (std::size_t step = 2; high < last && !reached(high); step *= 2) {
      low = high;
      high = std::min(low + step, last);
    }
    while (high - low > 1) {
      std::size_t mid = low + (high - low) / 2;
      if (reached(mid)) {
        high = mid;
      } else {
        low = mid;
      }
    }
    return high;
  }

  // Returns the start of the group of `hash` in bytes; 0 when it has none.
  std::uint64_t group_of(std::uint32_t hash) const {
    std::uint64_t slot = slots[find(hash)];
    return slot != 0 && hash_of(slot) == hash ? std::uint64_t{word_of(slot)} * 8 : 0;
  }
};

// Sorts entries[begin, end) into to[begin, end) by the byte at bit `shift`,
// keeping the order of entries with equal bytes (one pass of a radix sort).
void counting_sort_by_byte(std::span<const std::uint64_t> entries, std::span<std::uint64_t> to,
                           std::size_t begin, std::size_t end, int shift) {
  std::size_t starts[257] = {};
  for (std::size_t i = begin; i < end; ++i) {
    ++starts[((entries[i] >> shift) & 0xff) + 1];
  }
  starts[0] = begin;
  for (int b = 0; b < 256; ++b) {
    starts[b + 1] += starts[b];
  }
  for (std::size_t i = begin; i < end; ++i) {
    to[starts[(entries[i] >> shift) & 0xff]++] = entries[i];
  }
}

// Sorts `entries` by their high 32 bits, stably, with `buffer`, as large,
// as the room each pass writes into. A radix sort by the top byte first,
// then each part, small enough to stay in cache, by the other three bytes,
// lowest first.
void radix_sort_by_hash(std::span<std::uint64_t> entries, std::span<std::uint64_t> buffer) {
  counting_sort_by_byte(entries, buffer, 0, entries.size(), 56);
  std::size_t begin = 0;
  while (begin < buffer.size()) {
    std::size_t end = begin;
    while (end < buffer.size() && buffer[end] >> 56 == buffer[begin] >> 56) {
      ++end;
    }
    counting_sort_by_byte(buffer, entries, begin, end, 32);
    counting_sort_by_byte(entries, buffer, begin, end, 40);
    counting_sort_by_byte(buffer, entries, begin, end, 48);
    begin = end;
  }
}

// The failure of a build of a relation beyond what 32-bit row numbers and
// word offsets can address.
result too_large(const std::string& name) {
  return fail(name, "relation too large for natjoin to index");
}

// Returns the words of the header of a large group of `rows` rows after its
// first two (see index_store).
std::uint64_t header_words(std::uint64_t rows) {
  std::uint64_t words = 2 * rows;
  for (std::uint64_t level = rows; level > kSample;) {
    level = (level + kSample - 1) / kSample;
    words += level;
  }
  return words;
}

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
  std::string name;
  std::uint64_t offset = 0;          // of the relation block in the file
  std::uint64_t bytes = UINT64_MAX;  // of that block
  row_reader reader;                 // open while a build reads the block the first time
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

// Sets entries[first + i] to the key hash of rows[i] in its high 32 bits and
// its row number, first + i, in its low 32 bits, for i in [from, to).
void hash_batch(const index_store& index, std::span<const std::string_view> rows, std::size_t from,
                std::size_t to, std::size_t first, large_array<std::uint64_t>& entries) {
  std::vector<std::string_view> fields;
  row_key key;
  for (std::size_t i = from; i < to; ++i) {
    split_fields(rows[i], index.key_width, fields);
    key_of(fields, index.key_cols, key);
    entries[first + i] = hash_table::slot_for(key_hash(key), first + i);
  }
}

// First reading: sets `entries` to the key hash of every row in its high 32
// bits and the row's number in its low 32 bits, in file order, and `lengths`
// to the length of every row. Stops, with fit::too_large, as soon as the
// rows read would make an index larger than `memory` or than 32-bit row
// numbers and word offsets can address.
fit_result hash_rows(index_store& index, std::uint64_t memory, side_worker& worker,
                     large_array<std::uint64_t>& entries, large_array<std::uint32_t>& lengths) {
  // Room for rows of 8 bytes on average, and at most 64 Mi of them or what
  // the memory allows, taken up front: memory that is never written costs
  // nothing, while growing the arrays row by row leaves their old copies
  // behind in the heap.
  std::uint64_t size = index.reader.size;
  if (size > 0) {
    std::uint64_t per_row = index_bytes(1, 0) - index_bytes(0, 0);
    std::uint64_t most = std::min<std::uint64_t>(1 << 26, memory / per_row);
    std::size_t guess = static_cast<std::size_t>(std::min<std::uint64_t>(size / 8, most));
    entries.reserve(guess);
    lengths.reserve(guess);
  }
  constexpr std::uint64_t kMostGroupBytes = std::uint64_t{UINT32_MAX} * 8;
  std::uint64_t bytes = 0;
  while (index.reader.next()) {
    const std::vector<std::string_view>& rows = index.reader.rows;
    std::size_t first = lengths.size();
    for (std::string_view row : rows) {
      if (row.size() >= UINT32_MAX) {
        return {too_large(index.name)};
      }
      bytes += row.size() + 1;
      std::uint64_t count = lengths.size() + 1;
      if (count >= UINT32_MAX || index_bytes(count, bytes) > memory ||
          bytes + kMostPerRow * count >= kMostGroupBytes) {
        return {success(), fit::too_large};
      }
      lengths.push_back(static_cast<std::uint32_t>(row.size()));
    }
    if (first == 0 && index_bytes(size / bytes * lengths.size(), size) > memory + memory / 4) {
      // The first rows say that the whole file will not fit.
      return {success(), fit::too_large};
    }
    entries.resize(lengths.size());
    std::size_t n = rows.size();
    if (n < kShareBatch) {
      hash_batch(index, rows, 0, n, first, entries);
    } else {
      worker.run([&] { hash_batch(index, rows, 0, n / 2, first, entries); },
                 [&] { hash_batch(index, rows, n / 2, n, first, entries); });
    }
  }
  return {index.reader.in.status()};
}

// Lays the groups out in hash order, the rows of a group in file order, each
// group followed by its end: fills the hash table, sets `row_offsets` (as
// large as `lengths`) to the byte where each row goes and `group_bytes` to
// the bytes the groups take. `entries` are sorted by hash.
result lay_out_groups(index_store& index, std::span<const std::uint64_t> entries,
                      std::span<const std::uint32_t> lengths,
                      std::span<std::uint64_t> row_offsets) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    distinct += i == 0 || hash_table::hash_of(entries[i]) != hash_table::hash_of(entries[i - 1]);
  }
  index.table.reset(entries, distinct);
  index.large.clear();
  index.any_sorted = false;
  std::uint64_t at = 8;  // the first word stays unused
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t hash = hash_table::hash_of(entries[i]);
    if (i == 0 || hash != hash_table::hash_of(entries[i - 1])) {
      if (i > 0) {
        at = (at + 1 + 7) & ~std::uint64_t{7};  // past the group's end, up to a whole word
      }
      if (at / 8 > UINT32_MAX) {
        return too_large(index.name);
      }
      index.table.slots[index.table.find(hash)] = hash_table::slot_for(hash, at / 8);
      std::size_t end = i + 1;
      while (end < entries.size() && hash_table::hash_of(entries[end]) == hash) {
        ++end;
      }
      if (end - i > kWalkRows) {
        index.large.push_back({at, end - i});
        at += 16 + 8 * header_words(end - i);
      }
    }
    std::uint32_t row = hash_table::word_of(entries[i]);
    row_offsets[row] = at;
    at += lengths[row] + std::uint64_t{1};
  }
  index.group_bytes = at + 1;
  return success();
}

// Second reading: copies each row, with its line feed, to its offset and
// marks the end of its group after it; the next row of the group, copied
// later, takes the place of that mark. A row whose length differs from the
// first reading, or another count of rows, means the file changed; no row is
// then written outside its place.
result copy_rows(index_store& index, const large_array<std::uint32_t>& lengths,
                 std::span<const std::uint64_t> row_offsets) {
  row_reader reader;
  std::string_view header;
  if (result failed = reader.open(*index.scratch, index.name, index.offset, index.bytes, header);
      !failed.ok()) {
    return failed;
  }
  char* groups = index.groups.data();
  for (std::size_t a = 0; a < kCopyAhead && a < row_offsets.size(); ++a) {
    prefetch_for_write(groups + row_offsets[a]);
  }
  std::size_t r = 0;
  while (reader.next()) {
    for (std::string_view row : reader.rows) {
      if (r >= lengths.size() || row.size() != lengths[r]) {
        return scratch_changed(index.name);
      }
      // The offsets lie at random in a large array: ask for each a few rows ahead.
      if (r + kCopyAhead < row_offsets.size()) {
        prefetch_for_write(groups + row_offsets[r + kCopyAhead]);
      }
      std::memcpy(groups + row_offsets[r], row.data(), row.size());
      groups[row_offsets[r] + row.size()] = '\n';
      groups[row_offsets[r] + row.size() + 1] = '\n';
      ++r;
    }
  }
  if (result failed = reader.in.status(); !failed.ok()) {
    return failed;
  }
  return r == lengths.size() ? success() : scratch_changed(index.name);
}

// Returns how the key of a row of the relation compares with `key`
// (negative, 0 or positive), field by field; `fields` is room to split it in.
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

// Returns whether a row of the relation has key `key`; `fields` is room to split it in.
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

// Returns the first 8 bytes of a key's fields, a comma after each but the
// last, as a number whose order is theirs (zeros after a shorter key). Keys
// are ordered first by it, then field by field (key_order): most keys are
// told apart by one comparison of numbers.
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

// Returns the row of the index's groups that starts at byte `start`, up to
// its line feed.
std::string_view row_at(const index_store& index, std::uint64_t start) {
  const char* at = index.groups.data() + start;
  const void* feed = std::memchr(at, '\n', index.group_bytes - start);
  return std::string_view(at, static_cast<std::size_t>(static_cast<const char*>(feed) - at));
}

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

// The next step: level 1 to level 0, whose words it asks for; then level
// 0 to the row found, which it asks for.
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

// Calls visit(i, row) for each row that has `key` of the large group whose
// header starts at byte `at` (see index_store). `found`, when given, is a
// lookup of `key` there that took all its steps.
void visit_large(const index_store& index, std::uint64_t at, const row_key& key, std::size_t i,
                 const match_visitor& visit, std::vector<std::string_view>& fields,
                 const large_lookup* found) {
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
      visit(i, row);
      start += row.size() + 1;
    }
    return;
  }
  sorted_keys sorted(index, at);
  const std::uint64_t prefix = key_prefix(key);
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
  for (; r < sorted.n && sorted.prefix(r) == prefix; ++r) {
    std::string_view row = row_of(r);
    if (!row_has_key(index, row, key, fields)) {
      break;
    }
    visit(i, row);
  }
}

// Calls visit(i, row) for each row of the group at byte `at` that has `key`.
void visit_group(const index_store& index, std::uint64_t at, const row_key& key, std::size_t i,
                 const match_visitor& visit, std::vector<std::string_view>& fields,
                 const large_lookup* found = nullptr) {
  if (at == 0) {
    return;
  }
  const char* end = index.groups.data() + index.group_bytes;
  const char* start = index.groups.data() + at;
  if (*start == '\n') {
    visit_large(index, at, key, i, visit, fields, found);
    return;
  }
  while (*start != '\n') {
    // The group's end is a line feed too, so the search always finds one.
    auto* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
    std::string_view row(start, static_cast<std::size_t>(feed - start));
    if (row_has_key(index, row, key, fields)) {
      visit(i, row);
    }
    start = feed + 1;
  }
}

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
    if (a.prefix != b.prefix) {
      return a.prefix < b.prefix;
    }
    for (std::size_t j = 0; j < width; ++j) {
      if (int c = keys[a.row * width + j].compare(keys[b.row * width + j]); c != 0) {
        return c < 0;
      }
    }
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
  for (int l = 1; l <= levels.top; ++l) {
    for (std::uint64_t w = 0; w < levels.level_size[l]; ++w) {
      std::uint64_t sample = levels.word(levels.level_at[l - 1] + w * kSample);
      std::memcpy(words + 8 * (levels.level_at[l] + w), &sample, 8);
    }
  }
}

// Writes the header of each large group, its rows copied in (see
// index_store): a group whose rows have more than one key gets its pairs,
// sorted by key_order.
void write_large_headers(index_store& index) {
  group_keys room;
  for (const large_group& group : index.large) {
    const bool one_key = read_group_keys(index, group, room);
    char* header = index.groups.data() + group.at;
    std::memset(header, 0, 16);
    header[0] = '\n';
    header[1] = one_key ? kOneKey : kSortedKeys;
    index.any_sorted = index.any_sorted || !one_key;
    std::memcpy(header + 8, &group.rows, 8);
    if (!one_key) {
      write_sorted_words(index, group, room);
    }
  }
  index.large.clear();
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
      visit_group(index, groups[j], keys[first + j], first + j, visit, fields,
                  any_sorted && large[j].sorted ? &large[j] : nullptr);
    }
  }
}

// Sets the key columns the index files its rows by.
void set_keys(index_store& index, std::vector<int> key_cols) {
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
}

// Sorts `entries` (hash and row number of each row) by hash, lays the
// groups out (see lay_out_groups) and makes room for them; sets
// `row_offsets` to the byte where each row goes, in `offsets`. The groups
// are left as their room holds them: the caller copies every row in.
result sort_and_lay_out(index_store& index, large_array<std::uint64_t>& entries,
                        std::span<const std::uint32_t> lengths, large_array<std::uint64_t>& offsets,
                        std::span<std::uint64_t>& row_offsets) {
  // The buffer the sort writes into then holds each row's offset. Every
  // word of it is written before it is read: it need not be cleared.
  offsets.resize(entries.size());
  row_offsets = std::span(offsets.data(), entries.size());
  radix_sort_by_hash(std::span(entries.data(), entries.size()), row_offsets);
  if (result failed =
          lay_out_groups(index, std::span(entries.data(), entries.size()), lengths, row_offsets);
      !failed.ok()) {
    return failed;
  }
  index.groups.resize(index.group_bytes);
  return success();
}

}  // namespace

struct relation_index::representation : index_store {};

relation_index::relation_index() : rep_(std::make_unique<representation>()) {}
relation_index::~relation_index() = default;

std::uint64_t index_bytes(std::uint64_t rows, std::uint64_t bytes) {
  // Per row: a hash entry, an offset (8 bytes each) and a length (4), kept
  // for the next build; a table slot (8 bytes, up to 3 slots per hash); and
  // the row's padding in the groups (up to 8 bytes, and an end).
  return bytes + 56 * rows + 4096;
}

fit_result relation_index::build(const scratch_files& scratch, const relation_block& block,
                                 std::vector<int> key_cols, std::uint64_t memory,
                                 side_worker& worker) {
  index_store& index = *rep_;
  index.scratch = &scratch;
  index.name = block.name;
  index.offset = block.offset;
  index.bytes = block.bytes;
  std::string_view header;
  if (result failed = index.reader.open(scratch, block.name, block.offset, block.bytes, header);
      !failed.ok()) {
    return {failed};
  }
  set_keys(index, std::move(key_cols));
  large_array<std::uint64_t>& entries = index.room.entries;
  large_array<std::uint32_t>& lengths = index.room.lengths;
  entries.clear();
  lengths.clear();
  fit_result hashed = hash_rows(index, memory, worker, entries, lengths);
  index.reader.in.close();
  if (!hashed.status.ok() || hashed.outcome == fit::too_large) {
    return hashed;
  }
  std::span<std::uint64_t> row_offsets;
  if (result failed = sort_and_lay_out(index, entries, std::span(lengths.data(), lengths.size()),
                                       index.room.offsets, row_offsets);
      !failed.ok()) {
    return {failed};
  }
  if (result failed = copy_rows(index, lengths, row_offsets); !failed.ok()) {
    return {failed};
  }
  write_large_headers(index);
  return {};
}

result relation_index::build_rows(const std::string& name, std::vector<int> key_cols,
                                  std::span<const row_run> runs, build_room& room) {
  index_store& index = *rep_;
  index.name = name;
  set_keys(index, std::move(key_cols));
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;
  for (const row_run& run : runs) {
    n += run.marks.size();
    bytes += run.text.size();
  }
  if (n >= UINT32_MAX || bytes + kMostPerRow * n >= std::uint64_t{UINT32_MAX} * 8) {
    return too_large(name);
  }
  // The lengths of all the runs in one array, as the layout takes them.
  room.entries.resize(n);
  room.lengths.resize(n);
  std::size_t r = 0;
  for (const row_run& run : runs) {
    for (row_mark mark : run.marks) {
      room.entries[r] = hash_table::slot_for(mark.hash, r);
      room.lengths[r] = mark.length;
      ++r;
    }
  }
  std::span<std::uint64_t> row_offsets;
  if (result failed =
          sort_and_lay_out(index, room.entries, std::span(room.lengths.data(), room.lengths.size()),
                           room.offsets, row_offsets);
      !failed.ok()) {
    index.table.slots.clear();
    return failed;
  }
  // The rows lie in order in the runs; each goes to its place in its group,
  // followed by the group's end, which the next row of the group replaces.
  char* groups = index.groups.data();
  r = 0;
  for (const row_run& run : runs) {
    std::uint64_t from = 0;
    for (row_mark mark : run.marks) {
      std::uint32_t length = mark.length;
      std::memcpy(groups + row_offsets[r], run.text.data() + from, length);
      groups[row_offsets[r] + length] = '\n';
      groups[row_offsets[r] + length + 1] = '\n';
      from += length + std::uint64_t{1};
      ++r;
    }
  }
  write_large_headers(index);
  return success();
}

std::uint64_t relation_index::find_rows(std::uint32_t hash) const {
  return rep_->table.slots.size() == 0 ? 0 : rep_->table.group_of(hash);
}

void relation_index::prefetch_rows(std::uint64_t at) const {
  // A group starts at a whole word but may cross into the next cache line.
  prefetch_for_read(rep_->groups.data() + at);
  prefetch_for_read(rep_->groups.data() + std::min(at + 64, rep_->group_bytes - 1));
}

void relation_index::visit_rows(std::uint64_t at, const row_key& key, std::size_t i,
                                const match_visitor& visit,
                                std::vector<std::string_view>& fields) const {
  visit_group(*rep_, at, key, i, visit, fields);
}

void relation_index::visit_matches(std::span<const row_key> keys,
                                   const match_visitor& visit) const {
  std::vector<std::string_view> fields;
  for (std::size_t begin = 0; begin < keys.size(); begin += kLookupBatch) {
    visit_batch(*rep_, keys, begin, std::min(kLookupBatch, keys.size() - begin), visit, fields);
  }
}
