#include "join/spill_split.h"

#include <algorithm>
#include <array>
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
#include "join/share_steps.h"

namespace {

// How many batches of relation rows are split between two tellings.
constexpr std::uint64_t kTellBatches = 64;

// Sets `key` to the key of a row, as relation_key and working_key do.
using key_finder = void (*)(const join_keys&, std::string_view, std::vector<std::string_view>&,
                            row_key&);

// Sets partitions[i] to the partition, out of `count` (at most 256), of the
// key that `key_of` finds in rows[i], the rows hashed a share on each
// thread of `worker`.
void partitions_of(const join_keys& keys, key_finder key_of, std::span<const std::string_view> rows,
                   std::size_t count, side_worker& worker, std::vector<std::uint8_t>& partitions) {
  partitions.resize(rows.size());
  const auto shares = static_cast<std::size_t>(worker.threads());
  const std::size_t each = (rows.size() + shares - 1) / shares;
  worker.run_parts(static_cast<int>(shares), [&](int s) {
    std::vector<std::string_view> fields;
    row_key key;
    const std::size_t end = std::min(rows.size(), (static_cast<std::size_t>(s) + 1) * each);
    for (std::size_t i = static_cast<std::size_t>(s) * each; i < end; ++i) {
      key_of(keys, rows[i], fields, key);
      partitions[i] = static_cast<std::uint8_t>(partition_of(key_hash(key), count));
    }
  });
}

// The thread, of `shares`, that writes the rows of each partition, by the
// partition's byte.
using partition_owners = std::array<std::uint8_t, 256>;

// Returns the owners of the partitions among `shares` threads: in turn.
partition_owners owners_of(std::size_t shares) {
  partition_owners owner{};
  for (std::size_t p = 0; p < owner.size(); ++p) {
    owner[p] = static_cast<std::uint8_t>(p % shares);
  }
  return owner;
}

// The rows of a batch that each thread of a split writes: the positions
// in the batch of the rows of its partitions, kept from batch to batch.
using owned_rows = std::vector<std::vector<std::uint32_t>>;

// Calls put(share, i) for each of `partitions`, in order, on the thread of
// `worker` that owns partitions[i], the share'th of them, until it returns
// false; returns the lowest thread's i that it returned false for, or
// none. Each thread first picks its rows out into its own of `owned`,
// without a branch for each row.
template <class Put>
std::optional<std::size_t> scatter(side_worker& worker, std::span<const std::uint8_t> partitions,
                                   owned_rows& owned, const Put& put) {
  const auto shares = static_cast<std::size_t>(worker.threads());
  const partition_owners owner = owners_of(shares);
  owned.resize(shares);
  std::vector<std::optional<std::size_t>> failed(shares);
  worker.run_parts(static_cast<int>(shares), [&](int s) {
    const auto share = static_cast<std::uint8_t>(s);
    std::vector<std::uint32_t>& mine = owned[share];
    mine.resize(partitions.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
      mine[n] = static_cast<std::uint32_t>(i);
      n += owner[partitions[i]] == share ? 1 : 0;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!put(share, mine[k])) {
        failed[share] = mine[k];
        return;
      }
    }
  });
  for (const std::optional<std::size_t>& i : failed) {
    if (i) {
      return i;
    }
  }
  return std::nullopt;
}

// Writes each of `rows` to its partition of `parts`, partitions[i] that of
// rows[i], as scatter shares them out where `split` shares; makes the spill
// file of a partition that has none on this thread first.
result scatter_relation_rows(const relation_split& split, std::span<const std::string_view> rows,
                             std::span<const std::uint8_t> partitions, const std::string& header,
                             std::vector<relation_part>& parts, owned_rows& owned) {
  if (!split.worker.shares()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (result failed = add_relation_row(split.scratch, parts[partitions[i]], rows[i], header,
                                           split.chunk_memory);
          !failed.ok()) {
        return failed;
      }
    }
    return success();
  }
  for (std::uint8_t p : partitions) {
    if (result failed = open_chunks(split.scratch, parts[p], header); !failed.ok()) {
      return failed;
    }
  }
  const std::optional<std::size_t> failed =
      scatter(split.worker, partitions, owned, [&](std::size_t, std::size_t i) {
        return add_open_row(parts[partitions[i]], rows[i], header, split.chunk_memory);
      });
  return failed ? parts[partitions[*failed]].out.status() : success();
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

// What a thread of split_working keeps from row to row: the fields and the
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

// What the shares of a batch of working rows work with: the batch, the
// position of its first row, the partition of each row, and for each share
// the rows it writes, its room and the row it failed to write, if any.
struct working_batch {
  std::span<const std::string_view> rows;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> partitions;
  owned_rows owned;
  std::vector<working_scratch> scratch;
  std::vector<std::optional<std::size_t>> failed;
};

// Sets the partitions of the rows of share `s` of `batch`, out of `count`.
void hash_share(const working_split& split, std::size_t count, working_batch& batch,
                std::size_t s) {
  const std::size_t shares = batch.scratch.size();
  const std::size_t each = (batch.rows.size() + shares - 1) / shares;
  const std::size_t end = std::min(batch.rows.size(), (s + 1) * each);
  working_scratch& room = batch.scratch[s];
  for (std::size_t i = s * each; i < end; ++i) {
    working_key(split.keys, batch.rows[i], room.fields, room.key);
    batch.partitions[i] = static_cast<std::uint8_t>(partition_of(key_hash(room.key), count));
  }
}

// Writes the rows of `batch` whose partitions share `s` owns (every
// shares'th), in order, until a write fails.
void write_share(const working_split& split, std::vector<working_part>& parts, working_batch& batch,
                 std::size_t s) {
  const std::size_t shares = batch.scratch.size();
  std::vector<std::uint32_t>& mine = batch.owned[s];
  mine.resize(batch.rows.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    mine[n] = static_cast<std::uint32_t>(i);
    n += batch.partitions[i] % shares == s ? 1 : 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = mine[k];
    working_part& part = parts[batch.partitions[i]];
    put_working_row(split, batch.rows[i], batch.position + i, batch.scratch[s], part);
    if (part.out.failed()) {
      batch.failed[s] = i;
      return;
    }
  }
}

// Splits the working rows as split_working does, each batch's partitions
// found and its rows written in shares of `steps`, but closes no file.
result split_working_rows(const working_split& split, std::vector<working_part>& parts,
                          line_writer& sequence, std::vector<std::uint64_t>& marks,
                          share_steps& steps) {
  const auto shares = static_cast<std::size_t>(split.worker.threads());
  working_batch batch{{}, 0, {}, owned_rows(shares), std::vector<working_scratch>(shares), {}};
  const auto hash = [&](std::size_t s) { hash_share(split, parts.size(), batch, s); };
  const auto write = [&](std::size_t s) { write_share(split, parts, batch, s); };
  while (split.rows.next()) {
    batch.rows = split.rows.rows();
    const std::uint64_t end = batch.position + batch.rows.size();
    for (std::uint64_t m = next_mark(batch.position); m < end; m += kMarkedRows) {
      marks.push_back(split.in.offset_of(batch.rows[m - batch.position]));
    }
    batch.partitions.resize(batch.rows.size());
    batch.failed.assign(shares, std::nullopt);
    steps.run(hash);
    steps.run(write);
    for (const std::optional<std::size_t>& i : batch.failed) {
      if (i) {
        return parts[batch.partitions[*i]].out.status();
      }
    }
    sequence.write_bytes(
        {reinterpret_cast<const char*>(batch.partitions.data()), batch.partitions.size()});
    batch.position = end;
  }
  return success();
}

}  // namespace

result split_relation(const relation_split& split, std::vector<relation_part>& parts,
                      const step_watch& tell) {
  const std::uint64_t size = split.relation.bytes;
  std::uint64_t batches = 0;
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
  const std::size_t batch = split.worker.shares() ? split.read_ahead / 16 : kLineBatch;
  const std::uint64_t tell_batches = split.worker.shares() ? 1 : kTellBatches;
  std::vector<std::uint8_t> partitions;
  owned_rows owned;
  while (in.next(batch)) {
    if (tell && ++batches % tell_batches == 0) {
      tell(pass_step::splitting, in.consumed(), size);
    }
    partitions_of(split.keys, relation_key, in.rows(), parts.size(), split.worker, partitions);
    if (result failed = scatter_relation_rows(split, in.rows(), partitions, header, parts, owned);
        !failed.ok()) {
      return failed;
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
  const int threads = split.worker.threads();
  share_steps steps(static_cast<std::size_t>(threads));
  result split_rows = success();
  split.worker.run_parts(threads, [&](int s) {
    if (s > 0) {
      steps.serve();
      return;
    }
    stop_steps stop{steps};
    split_rows = split_working_rows(split, parts, sequence, marks, steps);
  });
  if (!split_rows.ok()) {
    return split_rows;
  }
  if (result failed = split.rows.status(); !failed.ok()) {
    return failed;
  }
  if (result failed = sequence.close(); !failed.ok()) {
    return failed;
  }
  return close_parts(parts);
}
