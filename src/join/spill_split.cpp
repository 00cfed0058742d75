#include "join/spill_split.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/row.h"
#include "formats/tagged_row.h"
#include "join/batch_sizes.h"
#include "join/block_rows.h"
#include "join/key_hash.h"
#include "join/partitions.h"
#include "join/sequence_merge.h"

namespace {

// Sets `key` to the key of a row, as relation_key and working_key do.
using key_finder = void (*)(const join_keys&, std::string_view, std::vector<std::string_view>&,
                            row_key&);

// A batch of rows being split in shares: the rows, the partition of each,
// and for each share the positions in the batch of the rows of the
// partitions it writes (every shares'th partition), and the first row it
// failed to write, if any.
struct shared_batch {
  std::span<const std::string_view> rows;
  std::vector<std::uint8_t> partitions;
  std::vector<std::vector<std::uint32_t>> owned;
  std::vector<std::optional<std::size_t>> failed;
};

// Sets the partitions, out of `count` (at most 256), of the rows of share
// `s` of `batch`, their keys as `key_of` finds them.
void hash_share(const join_keys& keys, key_finder key_of, std::size_t count, shared_batch& batch,
                std::size_t s) {
  const std::size_t shares = batch.owned.size();
  const std::size_t each = (batch.rows.size() + shares - 1) / shares;
  const std::size_t end = std::min(batch.rows.size(), (s + 1) * each);
  std::vector<std::string_view> fields;
  row_key key;
  for (std::size_t i = s * each; i < end; ++i) {
    key_of(keys, batch.rows[i], fields, key);
    batch.partitions[i] = static_cast<std::uint8_t>(partition_of(key_hash(key), count));
  }
}

// Calls put(s, i) for each row i of `batch` whose partition share `s`
// writes, in order, until it returns false. The share first picks its rows
// out, without a branch for each row.
template <class Put>
void write_share(shared_batch& batch, std::size_t s, const Put& put) {
  const std::size_t shares = batch.owned.size();
  std::vector<std::uint32_t>& mine = batch.owned[s];
  mine.resize(batch.rows.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    mine[n] = static_cast<std::uint32_t>(i);
    n += batch.partitions[i] % shares == s ? 1 : 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!put(s, mine[k])) {
      batch.failed[s] = mine[k];
      return;
    }
  }
}

// Finds the partitions of the rows of `batch`, out of `count`, and then
// calls put(share, i) for each row i as write_share does, each in shares of
// a step of `steps`; `between` runs on this thread between the two steps.
// Returns the first row of the lowest share that put() failed for, or none.
template <class Between, class Put>
std::optional<std::size_t> split_batch(share_steps& steps, const join_keys& keys, key_finder key_of,
                                       std::size_t count, shared_batch& batch,
                                       const Between& between, const Put& put) {
  batch.partitions.resize(batch.rows.size());
  batch.owned.resize(steps.shares());
  batch.failed.assign(steps.shares(), std::nullopt);
  steps.run([&](std::size_t s) { hash_share(keys, key_of, count, batch, s); });
  between();
  steps.run([&](std::size_t s) { write_share(batch, s, put); });
  for (const std::optional<std::size_t>& i : batch.failed) {
    if (i) {
      return i;
    }
  }
  return std::nullopt;
}

// Returns the fields of `key` separated by commas: a view of its one field,
// or of `text`, where it writes them.
std::string_view key_text(const row_key& key, std::string& text) {
  if (key.size() == 1) {
    return key[0];
  }
  text.clear();
  for (std::size_t j = 0; j < key.size(); ++j) {
    text.append(j > 0 ? "," : "").append(key[j]);
  }
  return text;
}

// What a share of split_working keeps from row to row: the fields and the
// key of the row it writes, and the text of a key of several fields.
struct working_scratch {
  std::vector<std::string_view> fields;
  row_key key;
  std::string text;
};

// Returns the first position at or after `position` whose row is marked
// (see split_working): a multiple of kMarkedRows, but not 0.
std::uint64_t next_mark(std::uint64_t position) {
  const std::uint64_t m = (position + kMarkedRows - 1) / kMarkedRows * kMarkedRows;
  return m > 0 ? m : kMarkedRows;
}

// Writes working row `row`, at `position`, to its partition `part` as
// split_working does, its key found again with the room of `scratch`.
void put_working_row(const working_split& split, std::string_view row, std::uint64_t position,
                     working_scratch& scratch, working_part& part) {
  working_key(split.keys, row, scratch.fields, scratch.key);
  part.out.write_line(tag_of(position, split.width).view(), tag_of(row.size(), split.width).view(),
                      key_text(scratch.key, scratch.text));
  ++part.rows;
}

// Makes the spill file of each partition of `parts` that a row of `batch`
// goes to and that has none yet, in the order of the rows.
result open_partitions(const relation_split& split, const shared_batch& batch,
                       const std::string& header, std::vector<relation_part>& parts) {
  for (std::uint8_t p : batch.partitions) {
    if (result failed = open_chunks(split.scratch, parts[p], header); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

}  // namespace

result split_relation(const relation_split& split, std::vector<relation_part>& parts,
                      const step_watch& tell) {
  const std::uint64_t size = split.relation.bytes;
  block_rows in;
  std::string_view line;
  if (result failed =
          in.open(split.scratch, {split.relation.file, 0, size}, split.read_ahead, line);
      !failed.ok()) {
    return failed;
  }
  const std::string header(line);
  // Each batch as large as the read ahead holds, so that handing out its
  // shares costs little beside them.
  const std::size_t most = split.read_ahead / 16;
  shared_batch batch;
  result opened = success();
  const auto open = [&] { opened = open_partitions(split, batch, header, parts); };
  const auto put = [&](std::size_t, std::size_t i) {
    return opened.ok() &&
           add_open_row(parts[batch.partitions[i]], batch.rows[i], header, split.chunk_memory);
  };
  while (in.next(most)) {
    if (tell) {
      tell(pass_step::splitting, in.consumed(), size);
    }
    batch.rows = in.rows();
    const std::optional<std::size_t> failed =
        split_batch(split.steps, split.keys, relation_key, parts.size(), batch, open, put);
    if (!opened.ok()) {
      return opened;
    }
    if (failed) {
      return parts[batch.partitions[*failed]].out.status();
    }
  }
  for (relation_part& part : parts) {
    if (result failed = end_chunks(part); !failed.ok()) {
      return failed;
    }
  }
  return in.status();
}

result split_working(const working_split& split, std::vector<working_part>& parts,
                     line_writer& sequence, std::vector<std::uint64_t>& marks) {
  std::uint64_t position = 0;  // of the batch's first row
  shared_batch batch;
  std::vector<working_scratch> scratch(split.steps.shares());
  const auto none = [] {};
  const auto put = [&](std::size_t s, std::size_t i) {
    working_part& part = parts[batch.partitions[i]];
    put_working_row(split, batch.rows[i], position + i, scratch[s], part);
    return !part.out.failed();
  };
  while (split.rows.next()) {
    batch.rows = split.rows.rows();
    const std::uint64_t end = position + batch.rows.size();
    for (std::uint64_t m = next_mark(position); m < end; m += kMarkedRows) {
      marks.push_back(split.in.offset_of(batch.rows[m - position]));
    }
    if (const std::optional<std::size_t> failed =
            split_batch(split.steps, split.keys, working_key, parts.size(), batch, none, put)) {
      return parts[batch.partitions[*failed]].out.status();
    }
    sequence.write_bytes(
        {reinterpret_cast<const char*>(batch.partitions.data()), batch.partitions.size()});
    position = end;
  }
  if (result failed = split.rows.status(); !failed.ok()) {
    return failed;
  }
  if (result failed = sequence.close(); !failed.ok()) {
    return failed;
  }
  return close_parts(parts);
}
