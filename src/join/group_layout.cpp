// Sorting the rows of a build by key hash and laying their groups out (see
// index_store), the threads sharing the work of a large build: each sorts
// and lays out the rows of a run of whole top bytes of the hash.

#include <algorithm>
#include <functional>

#include "join/index_layout.h"

namespace index_parts {
namespace {

// The rows of a run of whole top bytes [from, to) of the sorted entries,
// which one thread lays out. A group never spans two top bytes.
struct layout_part {
  int from = 0;
  int to = 256;
  std::size_t distinct = 0;    // hashes
  std::uint64_t bytes = 0;     // of its groups, each up to a whole word
  std::size_t slot_end = 0;    // end_of its hashes, put in from slot 0 on
  std::uint64_t at = 0;        // where its first group starts
  std::size_t first_slot = 0;  // the slot its first hash goes to or after
  std::size_t clear_to = 0;    // the slots it writes end here
  std::uint64_t rows_end = 0;  // once laid out: past its last row's line feed
  std::vector<large_group> large;
};

// The state of one sort and layout: the sort, the lengths of the rows by row
// number, and the parts that the threads share (one on one thread).
struct layout_job {
  index_store& index;
  hash_sort sort;
  std::span<const std::uint32_t> lengths;
  side_worker* worker = nullptr;  // when the threads share the work
  layout_part parts[kMostSortParts];
  int count = 1;

  std::span<const std::uint64_t> entries_of(const layout_part& part) const {
    std::size_t begin = sort.starts[part.from];
    return std::span<const std::uint64_t>(sort.entries)
        .subspan(begin, sort.starts[part.to] - begin);
  }

  // Runs step(0) ... step(steps - 1), each on a thread of its own when the
  // threads share the work.
  void run(int steps, const std::function<void(int)>& step) const {
    if (worker != nullptr && steps > 1) {
      worker->run_parts(steps, step);
    } else {
      for (int p = 0; p < steps; ++p) {
        step(p);
      }
    }
  }

  // Runs step(p) for each part.
  void each(const std::function<void(int)>& step) const { run(count, step); }
};

// How many entries ahead the layout asks for a row's length and place: the
// rows of the sorted entries lie at random in those arrays.
constexpr std::size_t kLayoutAhead = 16;

// Asks for the length of the row of entries[i], and its place in `places`
// when given, where there is such an entry.
void prefetch_row(const layout_job& job, std::span<const std::uint64_t> entries, std::size_t i,
                  std::uint64_t* places) {
  if (i < entries.size()) {
    const std::uint32_t row = hash_table::word_of(entries[i]);
    prefetch_for_read(job.lengths.data() + row);
    if (places != nullptr) {
      prefetch_for_write(places + row);
    }
  }
}

// Returns the end of the group of entries[i]: the first entry after it
// with another hash.
std::size_t group_end(std::span<const std::uint64_t> entries, std::size_t i) {
  const std::uint32_t hash = hash_table::hash_of(entries[i]);
  std::size_t end = i + 1;
  while (end < entries.size() && hash_table::hash_of(entries[end]) == hash) {
    ++end;
  }
  return end;
}

// Returns the bytes of the header a group of `rows` rows takes: none for a
// small group.
std::uint64_t header_bytes(std::size_t rows) {
  return rows > kWalkRows ? 16 + 8 * header_words(rows) : 0;
}

// Splits the top bytes in as many runs as the sort has parts, of about as
// many rows each, every run holding rows: fewer where the rows crowd in a
// few top bytes, one where they share one.
void split_parts(layout_job& job) {
  const std::size_t* starts = job.sort.starts;
  const std::size_t n = job.sort.entries.size();
  const auto runs = static_cast<std::size_t>(job.sort.parts);
  job.count = 1;
  job.parts[0] = layout_part{};
  for (std::size_t k = 1; k < runs; ++k) {
    const std::size_t target = k * n / runs;
    int b = 1;
    while (b < 256 && starts[b] < target) {
      ++b;
    }
    // The run boundary nearer the target.
    if (target - starts[b - 1] < starts[b] - target) {
      --b;
    }
    layout_part& last = job.parts[job.count - 1];
    if (b > last.from && starts[b] > starts[last.from] && starts[b] < n) {
      last.to = b;
      job.parts[job.count] = layout_part{};
      job.parts[job.count++].from = b;
    }
  }
}

// Sorts the rows of `part` by hash and counts its hashes and the bytes of
// its groups.
void measure_part(layout_job& job, layout_part& part) {
  sort_buckets(job.sort, part.from, part.to);
  std::span<const std::uint64_t> entries = job.entries_of(part);
  for (std::size_t i = 0; i < entries.size();) {
    const std::size_t end = group_end(entries, i);
    std::uint64_t bytes = header_bytes(end - i) + 1;
    for (; i < end; ++i) {
      prefetch_row(job, entries, i + kLayoutAhead, nullptr);
      bytes += job.lengths[hash_table::word_of(entries[i])] + std::uint64_t{1};
    }
    ++part.distinct;
    part.bytes += (bytes + 7) & ~std::uint64_t{7};
  }
}

// Sets where the groups of each part start and which slots of the table each
// writes, from what measure_part and the table's end_of found; makes room
// for the table.
void place_parts(layout_job& job) {
  hash_table& table = job.index.table;
  layout_part& first = job.parts[0];
  first.at = 8;  // the first word stays unused
  first.first_slot = 0;
  std::size_t end = first.slot_end;
  for (int p = 1; p < job.count; ++p) {
    layout_part& before = job.parts[p - 1];
    layout_part& part = job.parts[p];
    const std::size_t home = table.home(hash_table::hash_of(job.entries_of(part)[0]));
    part.at = before.at + before.bytes;
    // Where a table of the hashes of all parts puts the part's first hash:
    // its slots then end where they would (see end_of).
    part.first_slot = std::max(end, home);
    before.clear_to = part.first_slot;
    end = std::max(part.slot_end, end + part.distinct);
  }
  job.parts[job.count - 1].clear_to = table.size_to(end);
  table.slots.resize(table.size_to(end));
}

// Lays out the groups of `part`: puts its hashes in the table, each slot
// between them and up to part.clear_to free (when 0, up to the end of a
// table of its hashes alone, then set there), and sets the place of each
// of its rows in `row_offsets` (see kLastRow).
void lay_out_part(layout_job& job, layout_part& part, std::span<std::uint64_t> row_offsets) {
  const hash_table& table = job.index.table;
  std::uint64_t* slots = job.index.table.slots.data();
  std::span<const std::uint64_t> entries = job.entries_of(part);
  std::size_t next = part.first_slot;
  std::uint64_t at = part.at;
  part.rows_end = at;
  for (std::size_t i = 0; i < entries.size();) {
    const std::uint32_t hash = hash_table::hash_of(entries[i]);
    const std::size_t end = group_end(entries, i);
    // The first free slot from the hash's home on: the hashes go in in
    // increasing order.
    const std::size_t slot = std::max(next, table.home(hash));
    std::fill(slots + next, slots + slot, 0);
    slots[slot] = hash_table::slot_for(hash, at / 8);
    next = slot + 1;
    if (end - i > kWalkRows) {
      part.large.push_back({at, end - i});
      at += header_bytes(end - i);
    }
    for (; i < end; ++i) {
      prefetch_row(job, entries, i + kLayoutAhead, row_offsets.data());
      const std::uint32_t row = hash_table::word_of(entries[i]);
      row_offsets[row] = i + 1 == end ? at | kLastRow : at;
      at += job.lengths[row] + std::uint64_t{1};
    }
    part.rows_end = at;
    at = (at + 1 + 7) & ~std::uint64_t{7};  // past the group's end, up to a whole word
  }
  if (part.clear_to == 0) {
    part.clear_to = table.size_to(next);  // the table's end, where it is laid out alone
  }
  std::fill(slots + next, slots + part.clear_to, 0);
}

}  // namespace

result sort_and_lay_out(index_store& index, const layout_input& in, side_worker* worker,
                        std::span<std::uint64_t>& row_offsets) {
  const std::size_t n = in.entries.size();
  // The buffer the sort writes into then holds each row's place. Every word
  // of it is written before it is read: it need not be cleared.
  in.offsets.resize(n);
  const int parts = build_parts(n, worker);
  layout_job job{index, {}, in.lengths, parts > 1 ? worker : nullptr, {}, 1};
  job.sort.entries = std::span(in.entries.data(), n);
  job.sort.buffer = std::span(in.offsets.data(), n);
  job.sort.parts = parts;
  job.run(parts, [&](int part) { count_top_bytes(job.sort, part); });
  place_buckets(job.sort);
  job.run(parts, [&](int part) { spread_by_top_byte(job.sort, part); });
  split_parts(job);
  job.each([&](int p) { measure_part(job, job.parts[p]); });
  std::uint64_t bytes = 8;
  std::size_t distinct = 0;
  for (int p = 0; p < job.count; ++p) {
    bytes += job.parts[p].bytes;
    distinct += job.parts[p].distinct;
  }
  if (bytes / 8 > UINT32_MAX) {
    return too_large(index.name);
  }
  index.table.plan(distinct);
  if (job.count > 1) {
    job.each([&](int p) {
      job.parts[p].slot_end = index.table.end_of(job.entries_of(job.parts[p]), 0);
    });
  } else {
    // One part: its slots end where its layout finds (end_of follows the
    // same steps); until then the table has room for the furthest they
    // can reach, which is never written.
    job.parts[0].slot_end = index.table.capacity + distinct;
  }
  place_parts(job);
  row_offsets = job.sort.buffer;
  if (job.count == 1) {
    job.parts[0].clear_to = 0;
  }
  job.each([&](int p) { lay_out_part(job, job.parts[p], row_offsets); });
  if (job.count == 1) {
    index.table.slots.resize(job.parts[0].clear_to);
  }
  index.large.clear();
  index.any_sorted = false;
  for (int p = 0; p < job.count; ++p) {
    index.large.insert(index.large.end(), job.parts[p].large.begin(), job.parts[p].large.end());
  }
  index.group_bytes = job.parts[job.count - 1].rows_end + 1;
  index.groups.resize(index.group_bytes);
  return success();
}

}  // namespace index_parts
