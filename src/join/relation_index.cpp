#include "join/relation_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "formats/header.h"
#include "formats/line_reader.h"

outcome load_relation(const std::filesystem::path& path, const std::string& name,
                      relation_rows& rows) {
  rows = relation_rows{};
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return open_failure(name, errno);
  }
  std::error_code size_error;
  auto size = std::filesystem::file_size(path, size_error);
  std::size_t chunk = size_error || size == 0 ? std::size_t{1} << 16 : size + 1;
  for (;;) {
    std::size_t used = rows.text.size();
    rows.text.resize(used + chunk);
    std::size_t got = std::fread(rows.text.data() + used, 1, chunk, file);
    rows.text.resize(used + got);
    if (got < chunk) {
      break;
    }
    chunk = std::max<std::size_t>(chunk, 1 << 16);
  }
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) {
    return read_failure(name, error);
  }

  if (!rows.text.empty() && rows.text.back() != '\n') {
    rows.text.push_back('\n');  // a last line without its line feed still counts
  }
  std::string_view text(rows.text);
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) {
    return std::nullopt;  // an empty file: no header, no rows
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
  return std::nullopt;
}

std::uint32_t key_hash(const std::vector<std::string_view>& key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::string_view field : key) {
    h = (std::rotl(h, 23) ^ std::hash<std::string_view>{}(field)) * 0xbf58476d1ce4e5b9ULL;
  }
  return static_cast<std::uint32_t>(h >> 32);
}

namespace {

constexpr std::uint32_t kGroupEnd = UINT32_MAX;
// How many rows are read, hashed and placed together while building.
constexpr std::size_t kBatch = 64;
// How many rows ahead the build asks for what a row will need.
constexpr std::size_t kDistance = 8;

void prefetch_slot(const relation_index& index, std::uint32_t hash) {
  __builtin_prefetch(index.slots.data() + (hash & (index.slots.size() - 1)));
}

failure too_large(const std::string& name) {
  return failure{name, "relation too large for natjoin to index"};
}

failure changed(const std::string& name) {
  return failure{name, "scratch file changed while natjoin read it"};
}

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
  std::size_t s = hash & mask;
  while (index.slots[s] != 0 && slot_hash(index.slots[s]) != hash) {
    s = (s + 1) & mask;
  }
  return s;
}

// Returns how many units a row of `length` bytes takes.
std::uint64_t row_units(std::size_t length) {
  return (4 + static_cast<std::uint64_t>(length) + 7) / 8;
}

char* unit_bytes(relation_index& index, std::uint64_t unit) {
  return reinterpret_cast<char*>(index.groups.data() + unit);
}

const char* unit_bytes(const relation_index& index, std::uint64_t unit) {
  return reinterpret_cast<const char*>(index.groups.data() + unit);
}

std::uint32_t unit_head(const relation_index& index, std::uint64_t unit) {
  std::uint32_t head;
  std::memcpy(&head, unit_bytes(index, unit), 4);
  return head;
}

void set_unit_head(relation_index& index, std::uint64_t unit, std::uint32_t head) {
  std::memcpy(unit_bytes(index, unit), &head, 4);
}

// Reads the rows of a relation's scratch file (the lines after its header
// line, up to the first empty line) a batch at a time, with their key hashes.
struct row_reader {
  line_reader in;
  bool ended = false;
  std::vector<std::string_view> rows, fields, key;
  std::vector<std::uint32_t> hashes;

  outcome open(const std::filesystem::path& path, const std::string& name) {
    if (!in.open(path, false)) {
      return open_failure(name, in.error());
    }
    std::string_view header;
    in.read(header);
    ended = false;
    return std::nullopt;
  }

  // Takes the next batch into `rows`; returns false when none is left.
  bool next(const relation_index& index) {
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
    hashes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      split_fields(rows[i], index.key_width, fields);
      key.clear();
      for (int col : index.key_cols) {
        key.push_back(static_cast<std::size_t>(col) <= fields.size() ? fields[col - 1]
                                                                     : std::string_view());
      }
      hashes[i] = key_hash(key);
    }
    return !rows.empty();
  }
};

// Counts the rows of the file, for the size of the hash table.
outcome count_rows(const std::filesystem::path& path, const std::string& name, std::size_t& count) {
  line_reader in;
  if (!in.open(path, false)) {
    return open_failure(name, in.error());
  }
  std::string_view line;
  in.read(line);
  count = 0;
  while (in.read(line) && !line.empty()) {
    ++count;
  }
  if (in.failed()) {
    return read_failure(name, in.error());
  }
  return std::nullopt;
}

// First reading: adds up in each slot the units its group takes.
outcome size_groups(const std::filesystem::path& path, const std::string& name,
                    relation_index& index, std::uint64_t& units) {
  row_reader reader;
  if (auto failed = reader.open(path, name)) {
    return failed;
  }
  units = 1;  // unit 0 stays unused, so that no group starts at 0
  std::size_t groups = 0;
  while (reader.next(index)) {
    // Each slot is asked for kDistance rows before it is updated: the slots
    // lie at random places in a large table.
    std::size_t n = reader.rows.size();
    for (std::size_t t = 0; t < n + kDistance; ++t) {
      if (t < n) {
        prefetch_slot(index, reader.hashes[t]);
      }
      if (t < kDistance) {
        continue;
      }
      std::size_t i = t - kDistance;
      std::uint32_t h = reader.hashes[i];
      std::uint64_t need = row_units(reader.rows[i].size());
      std::size_t s = slot_of(index, h);
      if (index.slots[s] == 0) {
        // The table has room for twice the rows the count saw.
        if (++groups * 2 > index.slots.size()) {
          return changed(name);
        }
        ++units;  // the group's end
      }
      std::uint64_t size = slot_low(index.slots[s]) + need;
      units += need;
      if (reader.rows[i].size() >= kGroupEnd || size > UINT32_MAX || units > UINT32_MAX) {
        return too_large(name);
      }
      index.slots[s] = slot_entry(h, size);
    }
  }
  if (reader.in.failed()) {
    return read_failure(name, reader.in.error());
  }
  return std::nullopt;
}

// Second reading: copies each row to the end of its group so far.
outcome fill_groups(const std::filesystem::path& path, const std::string& name,
                    relation_index& index) {
  row_reader reader;
  if (auto failed = reader.open(path, name)) {
    return failed;
  }
  while (reader.next(index)) {
    // Each row's slot is asked for 2 * kDistance rows before its copy, and
    // the place it goes to kDistance rows before: both lie at random places.
    std::size_t n = reader.rows.size();
    for (std::size_t t = 0; t < n + 2 * kDistance; ++t) {
      if (t < n) {
        prefetch_slot(index, reader.hashes[t]);
      }
      if (t >= kDistance && t - kDistance < n) {
        std::uint64_t at = slot_low(index.slots[slot_of(index, reader.hashes[t - kDistance])]);
        if (at < index.groups.size()) {
          __builtin_prefetch(unit_bytes(index, at), 1);
        }
      }
      if (t < 2 * kDistance) {
        continue;
      }
      std::size_t i = t - 2 * kDistance;
      std::string_view row = reader.rows[i];
      std::size_t s = slot_of(index, reader.hashes[i]);
      std::uint64_t at = slot_low(index.slots[s]);
      std::uint64_t need = row_units(row.size());
      // A row that would run into its group's end means the file is not
      // what the first reading saw.
      if (index.slots[s] == 0 || at + need >= index.groups.size()) {
        return changed(name);
      }
      for (std::uint64_t u = at; u < at + need; ++u) {
        if (unit_head(index, u) == kGroupEnd) {
          return changed(name);
        }
      }
      set_unit_head(index, at, static_cast<std::uint32_t>(row.size()));
      std::memcpy(unit_bytes(index, at) + 4, row.data(), row.size());
      index.slots[s] = slot_entry(reader.hashes[i], at + need);
    }
  }
  if (reader.in.failed()) {
    return read_failure(name, reader.in.error());
  }
  return std::nullopt;
}

}  // namespace

outcome build_index(const std::filesystem::path& path, const std::string& name,
                    std::vector<int> key_cols, relation_index& index) {
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
  std::size_t rows = 0;
  if (auto failed = count_rows(path, name, rows)) {
    return failed;
  }
  index.slots.assign(std::bit_ceil(std::max<std::size_t>(16, rows * 2)), 0);
  std::uint64_t units = 0;
  if (auto failed = size_groups(path, name, index, units)) {
    return failed;
  }
  // Lay the groups out in slot order: each slot now holds where its group
  // starts, and the unit after the group marks its end.
  index.groups.assign(units, 0);
  std::uint64_t at = 1;
  for (std::size_t s = 0; s < index.slots.size(); ++s) {
    std::uint64_t& entry = index.slots[s];
    if (entry != 0) {
      std::uint64_t size = slot_low(entry);
      entry = slot_entry(slot_hash(entry), at);
      set_unit_head(index, at + size, kGroupEnd);
      at += size + 1;
    }
  }
  if (auto failed = fill_groups(path, name, index)) {
    return failed;
  }
  // Each slot now holds its group's end: every group must be full, and the
  // slot is set back to where the group starts.
  at = 1;
  for (std::size_t s = 0; s < index.slots.size(); ++s) {
    std::uint64_t& entry = index.slots[s];
    if (entry != 0) {
      std::uint64_t end = slot_low(entry);
      if (unit_head(index, end) != kGroupEnd) {
        return changed(name);
      }
      entry = slot_entry(slot_hash(entry), at);
      at = end + 1;
    }
  }
  return std::nullopt;
}

std::uint64_t find_group(const relation_index& index, std::uint32_t hash) {
  return slot_low(index.slots[slot_of(index, hash)]);
}

bool next_in_group(const relation_index& index, std::uint64_t& at, std::string_view& row) {
  std::uint32_t length = unit_head(index, at);
  if (length == kGroupEnd) {
    return false;
  }
  row = std::string_view(unit_bytes(index, at) + 4, length);
  at += row_units(length);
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
    __builtin_prefetch(unit_bytes(index, at));
    if (at + 8 < index.groups.size()) {
      __builtin_prefetch(unit_bytes(index, at + 8));
    }
  }
}
