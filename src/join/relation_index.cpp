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
void row_key(const relation_rows& rows, std::size_t r, const std::vector<int>& key_cols,
             std::size_t width, std::vector<std::string_view>& fields,
             std::vector<std::string_view>& key) {
  split_fields(row_at(rows, r), width, fields);
  key.clear();
  for (int col : key_cols) {
    key.push_back(static_cast<std::size_t>(col) <= fields.size() ? fields[col - 1]
                                                                 : std::string_view());
  }
}

std::size_t key_width(const std::vector<int>& key_cols) {
  return static_cast<std::size_t>(*std::max_element(key_cols.begin(), key_cols.end()));
}

}  // namespace

void build_index(const relation_rows& rows, std::vector<int> key_cols, relation_index& index) {
  std::size_t n = row_count(rows);
  std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, n * 2));
  index.key_cols = std::move(key_cols);
  index.slots.assign(capacity, 0);
  index.next.assign(n, 0);
  index.hashes.assign(n, 0);
  std::size_t width = key_width(index.key_cols);
  std::vector<std::string_view> fields, key, other_fields, other;
  // Rows go in from the last to the first, each in front of the rows with
  // the same key, so that every chain runs in file order.
  for (std::size_t r = n; r-- > 0;) {
    row_key(rows, r, index.key_cols, width, fields, key);
    std::uint32_t h = key_hash(key);
    index.hashes[r] = h;
    for (std::size_t s = h & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
      std::uint32_t head = index.slots[s];
      if (head == 0) {
        index.slots[s] = static_cast<std::uint32_t>(r + 1);
        break;
      }
      if (index.hashes[head - 1] == h) {
        row_key(rows, head - 1, index.key_cols, width, other_fields, other);
        if (other == key) {
          index.next[r] = head;
          index.slots[s] = static_cast<std::uint32_t>(r + 1);
          break;
        }
      }
    }
  }
}

std::uint32_t find_key(relation_index& index, const relation_rows& rows,
                       const std::vector<std::string_view>& key) {
  std::size_t capacity = index.slots.size();
  std::uint32_t h = key_hash(key);
  std::size_t width = key_width(index.key_cols);
  std::vector<std::string_view>& fields = index.probe_fields;
  std::vector<std::string_view>& other = index.probe_key;
  for (std::size_t s = h & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
    std::uint32_t head = index.slots[s];
    if (head == 0) {
      return 0;
    }
    if (index.hashes[head - 1] == h) {
      row_key(rows, head - 1, index.key_cols, width, fields, other);
      if (other == key) {
        return head;
      }
    }
  }
}
