#include "join/spill_split.h"

#include <algorithm>
#include <array>
#include <functional>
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
// and for each share the first row it failed to write, if any; the share
// that writes each partition's rows: every shares'th partition, in turn.
struct shared_batch {
  std::span<const std::string_view> rows;
  std::vector<std::uint8_t> partitions;
  std::vector<std::optional<std::size_t>> failed;
  std::array<std::uint8_t, 256> owner{};

  // Readies the batch of `rows` for `shares` shares.
  void start(std::span<const std::string_view> batch_rows, std::size_t shares) {
    rows = batch_rows;
    partitions.resize(rows.size());
    if (failed.size() != shares) {
      for (std::size_t p = 0; p < owner.size(); ++p) {
        owner[p] = static_cast<std::uint8_t>(p % shares);
      }
    }
    failed.assign(shares, std::nullopt);
  }

  // Returns the first row of the lowest share that failed to be written.
  std::optional<std::size_t> first_failed() const {
    for (const std::optional<std::size_t>& i : failed) {
      if (i) {
        return i;
      }
    }
    return std::nullopt;
  }
};

// The rows of a batch that each share writes: their positions in it, kept
// from batch to batch.
using owned_rows = std::vector<std::vector<std::uint32_t>>;

// How the rows of a batch are sent to their partitions: their keys as
// `key_of` finds them by `keys`, hashed into `count` partitions (at most 256).
struct partitioning {
  const join_keys& keys;
  key_finder key_of;
  std::size_t count;
};

// Sets the partitions of the rows of share `s` of `batch`, as `by` says.
void hash_share(const partitioning& by, shared_batch& batch, std::size_t s) {
  const std::size_t shares = batch.failed.size();
  const std::size_t each = (batch.rows.size() + shares - 1) / shares;
  const std::size_t end = std::min(batch.rows.size(), (s + 1) * each);
  std::vector<std::string_view> fields;
  row_key key;
  for (std::size_t i = s * each; i < end; ++i) {
    by.key_of(by.keys, batch.rows[i], fields, key);
    batch.partitions[i] = static_cast<std::uint8_t>(partition_of(key_hash(key), by.count));
  }
}

// Calls put(s, i) for each row i of `batch` whose partition share `s`
// writes, in order, until it returns false.
// The share first picks its rows out into `mine`, without a branch for
// each row.
template <class Put>
void write_share(shared_batch& batch, std::size_t s, std::vector<std::uint32_t>& mine,
                 const Put& put) {
  mine.resize(batch.rows.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    mine[n] = static_cast<std::uint32_t>(i);
    n += batch.owner[batch.partitions[i]] == s ? 1 : 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (!put(s, mine[k])) {
      batch.failed[s] = mine[k];
      return;
    }
  }
}

// Finds the partitions of the rows of `batch` as `by` says, and then
// calls put(share, i) for each row i as write_share does with `owned`, each
// in shares of a step of `steps`; `between` runs on this thread between the
// two steps. Returns the first row of the lowest share that put() failed
// for, or none.
template <class Between, class Put>
std::optional<std::size_t> split_batch(share_steps& steps, const partitioning& by,
                                       shared_batch& batch, owned_rows& owned,
                                       const Between& between, const Put& put) {
  steps.run([&](std::size_t s) { hash_share(by, batch, s); });
  between();
  steps.run([&](std::size_t s) { write_share(batch, s, owned[s], put); });
  return batch.first_failed();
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

// A batch of working rows held while steps split it: a copy of its rows,
// so that the batch after it can be read meanwhile, or, where they take
// more than kHeldBytes, the rows where they lie, valid only until the next
// batch is read.
struct held_batch {
  shared_batch batch;
  std::uint64_t position = 0;  // of its first row
  bool in_place = false;
  std::string bytes;  // of the copy
  std::vector<std::string_view> copies;
};

// The most bytes of the rows of a batch that a held_batch copies.
constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

// Returns whether `held` is a batch whose rows are where they lie.
bool in_place(const held_batch* held) {
  return held != nullptr && held->in_place;
}

// Returns the one of `held` that is neither `a` nor `b`.
held_batch* free_batch(std::array<held_batch, 3>& held, const held_batch* a, const held_batch* b) {
  for (held_batch& h : held) {
    if (&h != a && &h != b) {
      return &h;
    }
  }
  return nullptr;
}

// Points `copies` at a copy in `bytes` of `rows`, which lie in this order
// among the bytes from the first one's start to the last one's end;
// returns false, copying nothing, when those take more than kHeldBytes.
bool copy_rows(std::span<const std::string_view> rows, std::string& bytes,
               std::vector<std::string_view>& copies) {
  const char* from = rows.front().data();
  const auto span = static_cast<std::size_t>(rows.back().data() + rows.back().size() - from);
  if (span > kHeldBytes) {
    return false;
  }
  bytes.assign(from, span);
  copies.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    copies[i] = {bytes.data() + (rows[i].data() - from), rows[i].size()};
  }
  return true;
}

// Takes the next batch of working rows into `held`, as those from
// `position` on, and adds to `marks` where the marked ones among them
// start; returns false when none is left. The rows of a batch come from
// one batch of lines of the reader, which lie in order in its buffer (see
// line_reader::read_batch), or from one line it read alone.
bool take_batch(const working_split& split, std::uint64_t position,
                std::vector<std::uint64_t>& marks, held_batch& held) {
  if (!split.rows.next()) {
    return false;
  }
  const std::span<const std::string_view> rows(split.rows.rows());
  for (std::uint64_t m = next_mark(position); m < position + rows.size(); m += kMarkedRows) {
    marks.push_back(split.in.offset_of(rows[m - position]));
  }
  held.position = position;
  held.in_place = !copy_rows(rows, held.bytes, held.copies);
  held.batch.start(held.in_place ? rows : std::span<const std::string_view>(held.copies),
                   split.steps.shares());
  return true;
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
  owned_rows owned(split.steps.shares());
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
    batch.start(in.rows(), split.steps.shares());
    const std::optional<std::size_t> failed =
        split_batch(split.steps, {split.keys, relation_key, parts.size()}, batch, owned, open, put);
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
  std::array<held_batch, 3> held;
  held_batch* written = nullptr;  // whose rows the next step writes
  held_batch* hashed = nullptr;   // whose keys the next step hashes
  std::uint64_t position = 0;     // of the next batch's first row
  bool ended = false;
  std::vector<working_scratch> scratch(split.steps.shares());
  owned_rows owned(split.steps.shares());
  const auto put = [&](std::size_t s, std::size_t i) {
    working_part& part = parts[written->batch.partitions[i]];
    put_working_row(split, written->batch.rows[i], written->position + i, scratch[s], part);
    return !part.out.failed();
  };
  const std::function<void(std::size_t)> step = [&](std::size_t s) {
    if (written != nullptr) {
      write_share(written->batch, s, owned[s], put);
    }
    if (hashed != nullptr) {
      hash_share({split.keys, working_key, parts.size()}, hashed->batch, s);
    }
  };
  // Each step writes one batch and hashes the next, while this thread
  // reads the one after, unless a batch held in place would lose its rows.
  for (;;) {
    if (written == nullptr && hashed == nullptr) {
      if (ended || !take_batch(split, position, marks, held[0])) {
        break;
      }
      hashed = &held[0];
      position += hashed->batch.rows.size();
    }
    split.steps.start(step);
    held_batch* read = nullptr;
    if (!ended && !in_place(written) && !in_place(hashed)) {
      read = free_batch(held, written, hashed);
      ended = !take_batch(split, position, marks, *read);
      read = ended ? nullptr : read;
      position += read != nullptr ? read->batch.rows.size() : 0;
    }
    split.steps.finish();
    if (written != nullptr) {
      if (const std::optional<std::size_t> failed = written->batch.first_failed()) {
        return parts[written->batch.partitions[*failed]].out.status();
      }
      sequence.write_bytes({reinterpret_cast<const char*>(written->batch.partitions.data()),
                            written->batch.partitions.size()});
    }
    written = hashed;
    hashed = read;
  }
  if (result failed = split.rows.status(); !failed.ok()) {
    return failed;
  }
  if (result failed = sequence.close(); !failed.ok()) {
    return failed;
  }
  return close_parts(parts);
}
