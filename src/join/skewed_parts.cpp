#include "join/skewed_parts.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "join/batch_sizes.h"
#include "join/block_rows.h"

namespace {

// A partition whose relation rows fill more chunks than kSkewChunks holds
// far more than its share: the hash did not spread its keys. Joining each
// chunk with all its working rows would then cost chunks times rows, so it
// is split again by the keys themselves, into up to kRanges ranges of keys
// chosen from kSampleKeys keys sampled from its relation rows.
constexpr std::size_t kSkewChunks = 2;
constexpr std::size_t kRanges = 16;
constexpr std::size_t kSampleKeys = 1024;

// Returns how two keys compare (negative, 0 or positive), field by field.
int compare_keys(const row_key& a, const row_key& b) {
  for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) {
    if (int c = a[j].compare(b[j]); c != 0) {
      return c;
    }
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A key that owns its fields.
using owned_key = std::vector<std::string>;

row_key view_of(const owned_key& key) {
  return row_key(key.begin(), key.end());
}

// What a reading of a skewed partition's relation rows found: its header
// line, a sample of its keys, and whether all rows have one key.
struct part_sample {
  std::string header;
  std::vector<owned_key> keys;
  owned_key first, other;  // the first row's key; a key unlike it, if any
  bool one_key = true;
};

// Calls `each(row)` for each row of the partition's chunks, in order; sets
// `header` to their header line.
template <class Each>
result each_relation_row(const scratch_files& scratch, const relation_part& part,
                         std::string& header, const Each& each) {
  if (part.chunks.empty()) {
    return success();
  }
  block_rows in;
  for (std::size_t k = 0; k < part.chunks.size(); ++k) {
    const chunk_range chunk = range_of_chunk(part, k);
    std::string_view line;
    if (result failed = in.open(scratch, {part.name, chunk.offset, chunk.bytes}, kReadBuffer, line);
        !failed.ok()) {
      return failed;
    }
    header.assign(line);
    while (in.next(kLineBatch)) {
      for (std::string_view row : in.rows()) {
        if (result failed = each(row); !failed.ok()) {
          return failed;
        }
      }
    }
    if (result failed = in.status(); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Reads the relation rows of a skewed partition into `sample`.
result sample_part(const scratch_files& scratch, const join_keys& keys,
                   const relation_part& relation, part_sample& sample) {
  std::mt19937_64 rng(kSampleKeys);
  std::vector<std::string_view> fields;
  row_key key;
  std::uint64_t seen = 0;
  return each_relation_row(scratch, relation, sample.header, [&](std::string_view row) {
    relation_key(keys, row, fields, key);
    if (seen == 0) {
      sample.first.assign(key.begin(), key.end());
    } else if (sample.one_key && compare_keys(key, view_of(sample.first)) != 0) {
      sample.one_key = false;
      sample.other.assign(key.begin(), key.end());
    }
    // A reservoir: each row's key is kept with the same chance.
    ++seen;
    if (sample.keys.size() < kSampleKeys) {
      sample.keys.emplace_back(key.begin(), key.end());
    } else if (std::uint64_t r = rng() % seen; r < kSampleKeys) {
      sample.keys[r].assign(key.begin(), key.end());
    }
    return success();
  });
}

// Returns the keys that bound the ranges a skewed partition is split into:
// range r holds the keys from bounds[r - 1] on, below bounds[r]. At least
// one bound, so that some key goes to a range of its own.
std::vector<owned_key> range_bounds(part_sample& sample) {
  auto less = [](const owned_key& a, const owned_key& b) {
    return compare_keys(view_of(a), view_of(b)) < 0;
  };
  std::vector<owned_key>& keys = sample.keys;
  keys.push_back(sample.other);  // the sample may hold the first key alone
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<owned_key> bounds;
  std::size_t ranges = std::min(kRanges, keys.size());
  for (std::size_t r = 1; r < ranges; ++r) {
    bounds.push_back(keys[r * keys.size() / ranges]);
  }
  return bounds;
}

// Returns the range of `key` among `bounds` (see range_bounds).
std::size_t range_of(const std::vector<owned_key>& bounds, const row_key& key) {
  auto above = std::upper_bound(
      bounds.begin(), bounds.end(), key,
      [](const row_key& k, const owned_key& bound) { return compare_keys(k, view_of(bound)) < 0; });
  return static_cast<std::size_t>(above - bounds.begin());
}

// Copies the tagged working rows of spill file `from` to the open spill
// files of `to` (see range_of), or only those whose key is `only` when
// `to` has one file.
result split_working_part(const parts_pass& parts, const std::string& from,
                          const std::vector<owned_key>& bounds, const owned_key& only,
                          std::vector<working_part>& to) {
  const join_keys& keys = parts.keys;
  const std::size_t width = parts.joined.tag_width;
  line_reader in;
  in.use_mapping(true);  // the partition's working rows are all written
  if (result failed = open_scratch(parts.scratch, from, in); !failed.ok()) {
    return failed;
  }
  tagged_batch batch;
  std::vector<std::string_view> fields;
  row_key key;
  result untagged = success();
  while (next_tagged(in, from, width, batch, untagged)) {
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
      working_key(keys, batch.rows[i], fields, key);
      if (to.size() == 1 && compare_keys(key, view_of(only)) != 0) {
        continue;  // a key the relation rows lack: no row joins it
      }
      working_part& part = to[to.size() == 1 ? 0 : range_of(bounds, key)];
      part.out.write_line(batch.lines[i]);
      ++part.rows;
      if (part.out.failed()) {
        return part.out.status();
      }
    }
  }
  if (!untagged.ok()) {
    return untagged;
  }
  if (result failed = in.status(); !failed.ok()) {
    return failed;
  }
  return close_parts(to);
}

// Removes the spill files of the parts of a split skewed partition.
void remove_parts(scratch_files& scratch, const std::vector<relation_part>& relation,
                  const std::vector<working_part>& working) {
  for (std::size_t r = 0; r < relation.size(); ++r) {
    remove_part(scratch, relation[r], working[r]);
  }
}

// A skewed partition split again by ranges of keys: the keys that bound
// them (see range_of), and the relation and working rows of each range.
struct key_ranges {
  std::vector<owned_key> bounds;
  std::vector<relation_part> relation;
  std::vector<working_part> working;
};

// Splits the relation rows of `relation` into ranges.relation by the ranges
// of keys, and joins each range that has working rows as join_skewed does.
result join_ranges(parts_pass& parts, const relation_part& relation, const part_sample& sample,
                   key_ranges& ranges);

// Joins a partition whose relation rows fill many chunks: when they all
// have one key, each chunk with only the working rows of that key (every
// pair then makes a joined row); else split by ranges of keys, each range
// joined the same way, down to ranges of few chunks. Appends the joined
// spill files to `joined`: each working row's matches lie in one range,
// in chunk order. Leaves the partition's own spill files in place.
result join_skewed(parts_pass& parts, const relation_part& relation, const working_part& working) {
  scratch_files& scratch = parts.scratch;
  part_sample sample;
  if (result failed = sample_part(scratch, parts.keys, relation, sample); !failed.ok()) {
    return failed;
  }
  std::vector<owned_key> bounds;
  if (!sample.one_key) {
    bounds = range_bounds(sample);
  }
  const std::size_t n = bounds.size() + 1;
  key_ranges ranges{std::move(bounds), std::vector<relation_part>(n), std::vector<working_part>(n)};
  result outcome = [&] {
    for (working_part& part : ranges.working) {
      if (result failed = create_spill(scratch, part.out, part.name); !failed.ok()) {
        return failed;
      }
    }
    if (result failed =
            split_working_part(parts, working.name, ranges.bounds, sample.first, ranges.working);
        !failed.ok()) {
      return failed;
    }
    if (sample.one_key) {
      return join_each_chunk(parts, relation, ranges.working[0].name);
    }
    return join_ranges(parts, relation, sample, ranges);
  }();
  if (outcome.ok()) {
    remove_parts(scratch, ranges.relation, ranges.working);
  }
  return outcome;
}

result join_ranges(parts_pass& parts, const relation_part& relation, const part_sample& sample,
                   key_ranges& ranges) {
  std::vector<std::string_view> fields;
  row_key key;
  std::string header;
  result split = each_relation_row(parts.scratch, relation, header, [&](std::string_view row) {
    relation_key(parts.keys, row, fields, key);
    return add_relation_row(parts.scratch, ranges.relation[range_of(ranges.bounds, key)], row,
                            sample.header, parts.chunk_memory);
  });
  if (!split.ok()) {
    return split;
  }
  for (std::size_t r = 0; r < ranges.relation.size(); ++r) {
    relation_part& range = ranges.relation[r];
    if (result failed = end_chunks(range); !failed.ok()) {
      return failed;
    }
    if (ranges.working[r].rows == 0) {
      continue;
    }
    result done = range.chunks.size() > kSkewChunks
                      ? join_skewed(parts, range, ranges.working[r])
                      : join_each_chunk(parts, range, ranges.working[r].name);
    if (!done.ok()) {
      return done;
    }
  }
  return success();
}

}  // namespace

result join_skewed_parts(parts_pass& parts, std::vector<relation_part>& relation,
                         const std::vector<working_part>& working) {
  for (std::size_t p = 0; p < relation.size(); ++p) {
    if (relation[p].chunks.size() <= kSkewChunks || working[p].rows == 0) {
      continue;
    }
    parts.part = p;
    if (result failed = join_skewed(parts, relation[p], working[p]); !failed.ok()) {
      return failed;
    }
    remove_part(parts.scratch, relation[p], working[p]);
    relation[p].chunks.clear();
    // The final merge looks at each file of a stream for each of its rows.
    if (result failed = merge_last_stream(parts.scratch, parts.joined, kSkewChunks); !failed.ok()) {
      return failed;
    }
  }
  return success();
}
