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
  working_rows& rows = split.rows;
  const join_keys& keys = split.keys;
  const std::size_t width = split.width;
  std::uint64_t position = 0;
  row_tag tag = tag_of(0, width);
  std::vector<std::string_view> fields;
  row_key key;
  std::string streams;  // of the batch's rows
  std::string text;     // of a key of several fields
  while (rows.next()) {
    streams.clear();
    for (std::string_view row : rows.rows()) {
      if (position % kMarkedRows == 0 && position > 0) {
        marks.push_back(split.in.offset_of(row));
      }
      working_key(keys, row, fields, key);
      const std::size_t p = partition_of(key_hash(key), parts.size());
      working_part& part = parts[p];
      part.out.write_line(tag.view(), tag_of(row.size(), width).view(), key_text(key, text));
      next_tag(tag);
      ++position;
      ++part.rows;
      streams.push_back(static_cast<char>(p));
      if (part.out.failed()) {
        return part.out.status();
      }
    }
    sequence.write_bytes(streams);
  }
  if (result failed = rows.status(); !failed.ok()) {
    return failed;
  }
  if (result failed = sequence.close(); !failed.ok()) {
    return failed;
  }
  return close_parts(parts);
}
