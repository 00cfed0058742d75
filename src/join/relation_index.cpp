#include "join/relation_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "formats/header.h"
#include "io/line_reader.h"
#include "io/scratch.h"
#include "platform/line_end.h"
#include "platform/prefetch.h"

namespace {

// Removes the carriage return of every CR LF line end in `text`.
void drop_line_end_cr(std::string& text) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] != '\r' || from + 1 == text.size() || text[from + 1] != '\n') {
      text[to++] = text[from];
    }
  }
  text.resize(to);
}

}  // namespace

result load_relation(const scratch_files& scratch, const std::string& name, relation_rows& rows) {
  rows = relation_rows{};
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  if (result failed = in.read_all(rows.text); !failed.ok()) {
    return failed;
  }
  if (kLineEnd == "\r\n") {
    drop_line_end_cr(rows.text);  // the line end natjoin writes here
  }
  if (!rows.text.empty() && rows.text.back() != '\n') {
    rows.text.push_back('\n');  // a last line without its line feed still counts
  }
  std::string_view text(rows.text);
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) {
    return success();  // an empty file: no header, no rows
  }
  rows.header = text.substr(0, feed);
  std::size_t start = feed + 1;
  while (start < text.size() && text[start] != '\n') {  // the rows end at the first empty line
    rows.starts.push_back(start);
    start = text.find('\n', start) + 1;
  }
  if (!rows.starts.empty()) {
    rows.starts.push_back(start);
  }
  return success();
}

std::uint32_t key_hash(const std::vector<std::string_view>& key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::string_view field : key) {
    h = (std::rotl(h, 23) ^ std::hash<std::string_view>{}(field)) * 0xbf58476d1ce4e5b9ULL;
  }
  return static_cast<std::uint32_t>(h >> 32);
}

namespace {

// How many rows are read and hashed together while building.
constexpr std::size_t kBatch = 64;
// How many rows ahead the copy asks for the place a row goes to.
constexpr std::size_t kAhead = 16;

// Returns the slot where a lookup of `hash` starts: its high bits, so that
// the slots of increasing hashes follow each other.
std::size_t home_slot(const relation_index& index, std::uint32_t hash) {
  return index.shift == 32 ? 0 : hash >> index.shift;
}

// Asks the processor to start loading the slot where `hash` is looked for first.
void prefetch_slot(const relation_index& index, std::uint32_t hash) {
  prefetch_for_read(index.slots.data() + home_slot(index, hash));
}

// The failures of a build: a relation beyond what the units can address,
// and a file that differs from one reading to the next.
result too_large(const std::string& name) {
  return fail(name, "relation too large for natjoin to index");
}

result changed(const std::string& name) {
  return fail(name, "scratch file changed while natjoin read it");
}

// The two halves of a slot: the key hash and the group's unit.
std::uint32_t slot_hash(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry >> 32);
}

std::uint32_t slot_low(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry);
}

std::uint64_t slot_entry(std::uint32_t hash, std::uint64_t low) {
  return (static_cast<std::uint64_t>(hash) << 32) | low;
}

// Returns the slot that holds `hash`, or the free slot where it would go.
std::size_t slot_of(const relation_index& index, std::uint32_t hash) {
  std::size_t mask = index.slots.size() - 1;
  std::size_t s = home_slot(index, hash);
  while (index.slots[s] != 0 && slot_hash(index.slots[s]) != hash) {
    s = (s + 1) & mask;
  }
  return s;
}

// Returns `at` rounded up to a whole unit of 8 bytes.
std::uint64_t align_unit(std::uint64_t at) {
  return (at + 7) & ~std::uint64_t{7};
}

// Reads the rows of a relation's scratch file (the lines after its header
// line, up to the first empty line) a batch at a time.
struct row_reader {
  line_reader in;
  bool ended = false;
  std::vector<std::string_view> rows;

  result open(const scratch_files& scratch, const std::string& name) {
    if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
      return failed;
    }
    std::string_view header;
    in.read(header);
    ended = false;
    return success();
  }

  // Takes the next batch into `rows`; returns false when none is left.
  bool next() {
    if (ended || !in.read_batch(rows, kBatch)) {
      return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].empty()) {
        rows.resize(i);
        ended = true;
        break;
      }
    }
    return !rows.empty();
  }
};

// First reading: sets `order` to the key hash of every row in its high 32
// bits and the row's number in its low 32 bits, in file order, and
// `lengths` to the length of every row.
result hash_rows(const scratch_files& scratch, const std::string& name, const relation_index& index,
                 std::vector<std::uint64_t>& order, std::vector<std::uint32_t>& lengths) {
  row_reader reader;
  if (result failed = reader.open(scratch, name); !failed.ok()) {
    return failed;
  }
  // Room for rows of 8 bytes on average, and at most 64 Mi of them, taken up
  // front: memory that is never written costs nothing, while growing the
  // arrays row by row leaves their old copies behind in the heap.
  std::uint64_t size = 0;
  if (reader.in.size(size)) {
    std::size_t guess = static_cast<std::size_t>(std::min<std::uint64_t>(size / 8, 1 << 26));
    order.reserve(guess);
    lengths.reserve(guess);
  }
  std::vector<std::string_view> fields, key;
  while (reader.next()) {
    for (std::string_view row : reader.rows) {
      if (row.size() >= UINT32_MAX || lengths.size() >= UINT32_MAX) {
        return too_large(name);
      }
      split_fields(row, index.key_width, fields);
      key.clear();
      for (int col : index.key_cols) {
        key.push_back(static_cast<std::size_t>(col) <= fields.size() ? fields[col - 1]
                                                                     : std::string_view());
      }
      order.push_back(slot_entry(key_hash(key), lengths.size()));
      lengths.push_back(static_cast<std::uint32_t>(row.size()));
    }
  }
  if (reader.in.failed()) {
    return reader.in.status();
  }
  return success();
}

// Deals the entries of `from[begin, end)` out into `to[begin, end)` by the
// byte of their value at `shift`, keeping the order of entries with equal bytes.
void deal(const std::vector<std::uint64_t>& from, std::vector<std::uint64_t>& to, std::size_t begin,
          std::size_t end, int shift) {
  std::size_t starts[257] = {};
  for (std::size_t i = begin; i < end; ++i) {
    ++starts[((from[i] >> shift) & 0xff) + 1];
  }
  starts[0] = begin;
  for (int b = 0; b < 256; ++b) {
    starts[b + 1] += starts[b];
  }
  for (std::size_t i = begin; i < end; ++i) {
    to[starts[(from[i] >> shift) & 0xff]++] = from[i];
  }
}

// Sorts `order` by its high 32 bits, keeping the order of equal ones, with
// `spare` as room to deal into; leaves `spare` as large as `order`. The
// entries are dealt out by the top byte first; each part is then small
// enough to be sorted by the other three bytes, lowest first, in cache.
void sort_by_hash(std::vector<std::uint64_t>& order, std::vector<std::uint64_t>& spare) {
  spare.resize(order.size());
  deal(order, spare, 0, order.size(), 56);
  std::size_t begin = 0;
  while (begin < spare.size()) {
    std::size_t end = begin;
    while (end < spare.size() && spare[end] >> 56 == spare[begin] >> 56) {
      ++end;
    }
    deal(spare, order, begin, end, 32);
    deal(order, spare, begin, end, 40);
    deal(spare, order, begin, end, 48);
    begin = end;
  }
}

// Lays the groups out in hash order, rows of a group in file order, each
// group followed by its end: fills the slots, sets `places` (as large as
// `lengths`) to the byte where each row goes, and returns in `bytes` the
// bytes the groups take.
result place_rows(const std::string& name, const std::vector<std::uint64_t>& order,
                  const std::vector<std::uint32_t>& lengths, relation_index& index,
                  std::vector<std::uint64_t>& places, std::uint64_t& bytes) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    distinct += i == 0 || slot_hash(order[i]) != slot_hash(order[i - 1]);
  }
  std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, distinct + distinct / 2));
  index.slots.assign(capacity, 0);
  index.shift = 32 - std::countr_zero(capacity);
  std::uint64_t at = 8;  // the first unit stays unused, so that no group starts at 0
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::uint32_t hash = slot_hash(order[i]);
    if (i == 0 || hash != slot_hash(order[i - 1])) {
      if (i > 0) {
        at = align_unit(at + 1);  // after the group's end
      }
      if (at / 8 > UINT32_MAX) {
        return too_large(name);
      }
      index.slots[slot_of(index, hash)] = slot_entry(hash, at / 8);
    }
    std::uint32_t row = slot_low(order[i]);
    places[row] = at;
    at += lengths[row] + std::uint64_t{1};
  }
  bytes = at + 1;
  return success();
}

// Second reading: copies each row, with its line feed, to its place, and
// marks the end of its group after it; the next row of the group, copied
// later, takes the place of that mark. A row whose length is not what the
// first reading saw, or a count of rows that differs, means the file
// changed; no row is then written outside its place.
result copy_rows(const scratch_files& scratch, const std::string& name,
                 const std::vector<std::uint32_t>& lengths,
                 const std::vector<std::uint64_t>& places, relation_index& index) {
  row_reader reader;
  if (result failed = reader.open(scratch, name); !failed.ok()) {
    return failed;
  }
  char* groups = index.groups.get();
  for (std::size_t a = 0; a < kAhead && a < places.size(); ++a) {
    prefetch_for_write(groups + places[a]);
  }
  std::size_t r = 0;
  while (reader.next()) {
    for (std::string_view row : reader.rows) {
      if (r >= lengths.size() || row.size() != lengths[r]) {
        return changed(name);
      }
      // The places lie at random in a large array: ask for each a few rows ahead.
      if (r + kAhead < places.size()) {
        prefetch_for_write(groups + places[r + kAhead]);
      }
      std::memcpy(groups + places[r], row.data(), row.size());
      groups[places[r] + row.size()] = '\n';
      groups[places[r] + row.size() + 1] = '\n';
      ++r;
    }
  }
  if (reader.in.failed()) {
    return reader.in.status();
  }
  if (r != lengths.size()) {
    return changed(name);
  }
  return success();
}

}  // namespace

result build_index(const scratch_files& scratch, const std::string& name, std::vector<int> key_cols,
                   relation_index& index) {
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
  std::vector<std::uint64_t> order;
  std::vector<std::uint32_t> lengths;
  if (result failed = hash_rows(scratch, name, index, order, lengths); !failed.ok()) {
    return failed;
  }
  // The room the sort deals into then holds each row's place.
  std::vector<std::uint64_t> places;
  sort_by_hash(order, places);
  std::uint64_t bytes = 0;
  if (result failed = place_rows(name, order, lengths, index, places, bytes); !failed.ok()) {
    return failed;
  }
  std::vector<std::uint64_t>().swap(order);  // gives its memory back before the groups take theirs
  // Every byte that a lookup reads is written by the copy: the groups need
  // not be cleared first.
  index.groups.reset(new char[bytes]);
  index.group_bytes = bytes;
  return copy_rows(scratch, name, lengths, places, index);
}

std::uint64_t find_group(const relation_index& index, std::uint32_t hash) {
  return std::uint64_t{slot_low(index.slots[slot_of(index, hash)])} * 8;
}

bool next_in_group(const relation_index& index, std::uint64_t& at, std::string_view& row) {
  const char* start = index.groups.get() + at;
  if (*start == '\n') {
    return false;
  }
  // The group's end is a line feed too, so the search always finds one.
  auto* feed = static_cast<const char*>(std::memchr(start, '\n', index.group_bytes - at));
  row = std::string_view(start, static_cast<std::size_t>(feed - start));
  at += row.size() + 1;
  return true;
}

bool has_key(const relation_index& index, const std::vector<std::string_view>& fields,
             const std::vector<std::string_view>& key) {
  for (std::size_t j = 0; j < key.size(); ++j) {
    std::size_t col = static_cast<std::size_t>(index.key_cols[j]);
    if ((col <= fields.size() ? fields[col - 1] : std::string_view()) != key[j]) {
      return false;
    }
  }
  return true;
}

void prefetch_lookup(const relation_index& index, std::uint32_t hash, int step) {
  if (step == 0) {
    prefetch_slot(index, hash);
    return;
  }
  std::uint64_t at = find_group(index, hash);
  if (at != 0) {
    prefetch_for_read(index.groups.get() + at);
    if (at + 64 < index.group_bytes) {
      prefetch_for_read(index.groups.get() + at + 64);
    }
  }
}
