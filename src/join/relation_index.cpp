#include "join/relation_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "formats/header.h"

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

// Sets `key` to the key of relation row `r`.
void row_key(const relation_rows& rows, std::size_t r, const relation_index& index,
             std::vector<std::string_view>& fields, std::vector<std::string_view>& key) {
  split_fields(row_at(rows, r), index.key_width, fields);
  key.clear();
  for (int col : index.key_cols) {
    key.push_back(static_cast<std::size_t>(col) <= fields.size() ? fields[col - 1]
                                                                 : std::string_view());
  }
}

std::uint64_t slot_entry(std::uint32_t hash, std::size_t r) {
  return (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(r + 1);
}

std::uint32_t slot_hash(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry >> 32);
}

std::uint32_t slot_row(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry);
}

// Returns 1 + the first row whose key has hash `hash`, or 0.
std::uint32_t chain_head(const relation_index& index, std::uint32_t hash) {
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    std::uint64_t entry = index.slots[s];
    if (entry == 0 || slot_hash(entry) == hash) {
      return slot_row(entry);
    }
  }
}

// How many rows ahead the build asks for the slot a row will need.
constexpr std::size_t kAhead = 16;

}  // namespace

void prefetch_lookup(const relation_index& index, const relation_rows& rows, std::uint32_t hash,
                     int step) {
  if (step == 0) {
    __builtin_prefetch(&index.slots[hash & (index.slots.size() - 1)]);
    return;
  }
  std::uint32_t first = chain_head(index, hash);
  if (first == 0) {
    return;
  }
  std::uint32_t second = step >= 2 ? index.next[first - 1] : 0;
  if (step == 1) {
    __builtin_prefetch(&rows.starts[first - 1]);
    __builtin_prefetch(&index.next[first - 1]);
  } else if (step == 2) {
    __builtin_prefetch(rows.text.data() + rows.starts[first - 1]);
    if (second != 0) {
      __builtin_prefetch(&rows.starts[second - 1]);
      __builtin_prefetch(&index.next[second - 1]);
    }
  } else if (second != 0) {
    __builtin_prefetch(rows.text.data() + rows.starts[second - 1]);
  }
}

void build_index(const relation_rows& rows, std::vector<int> key_cols, relation_index& index) {
  std::size_t n = row_count(rows);
  std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, n * 2));
  std::size_t mask = capacity - 1;
  index.key_cols = std::move(key_cols);
  index.key_width =
      static_cast<std::size_t>(*std::max_element(index.key_cols.begin(), index.key_cols.end()));
  index.slots.assign(capacity, 0);
  index.next.assign(n, 0);
  std::vector<std::string_view> fields, key;
  // Rows go in from the last to the first, each in front of the rows with
  // the same key hash, so that every chain runs in file order. The hash of a
  // row is taken kAhead rows before it goes in, and its slot fetched then.
  std::uint32_t ahead[kAhead];
  auto hash_ahead = [&](std::size_t r) {
    row_key(rows, r, index, fields, key);
    ahead[r % kAhead] = key_hash(key);
    __builtin_prefetch(&index.slots[ahead[r % kAhead] & mask]);
  };
  for (std::size_t r = n; r-- > 0 && r + kAhead >= n;) {
    hash_ahead(r);
  }
  for (std::size_t r = n; r-- > 0;) {
    std::uint32_t h = ahead[r % kAhead];
    if (r >= kAhead) {
      hash_ahead(r - kAhead);
    }
    std::size_t s = h & mask;
    while (index.slots[s] != 0 && slot_hash(index.slots[s]) != h) {
      s = (s + 1) & mask;
    }
    index.next[r] = slot_row(index.slots[s]);
    index.slots[s] = slot_entry(h, r);
  }
}

std::uint32_t next_match(relation_index& index, const relation_rows& rows,
                         const std::vector<std::string_view>& key, std::uint32_t r) {
  for (; r != 0; r = index.next[r - 1]) {
    row_key(rows, r - 1, index, index.probe_fields, index.probe_key);
    if (index.probe_key == key) {
      return r;
    }
  }
  return 0;
}

std::uint32_t find_hashed(relation_index& index, const relation_rows& rows,
                          const std::vector<std::string_view>& key, std::uint32_t hash) {
  return next_match(index, rows, key, chain_head(index, hash));
}

std::uint32_t find_key(relation_index& index, const relation_rows& rows,
                       const std::vector<std::string_view>& key) {
  return find_hashed(index, rows, key, key_hash(key));
}
