#ifndef NATJOIN_JOIN_SPILL_PARTS_H_
#define NATJOIN_JOIN_SPILL_PARTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "join/engine_pass.h"
#include "join/join_keys.h"
#include "join/pass_counts.h"
#include "join/relation_index.h"
#include "join/tagged_merge.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

// The partitions of a pass joined in parts, in spill files: the relation
// rows of each split into chunks small enough to index, the working rows
// tagged with their positions, and the join of one chunk with them.

// The relation rows of one partition: one spill file of "chunks", one after
// the other, each a relation block small enough to be indexed in the memory
// a chunk may take: its header line, rows in file order and an empty line
// that ends them. The file is written until `end` is set.
struct relation_part {
  std::string name;                   // empty while the partition has no row
  std::vector<std::uint64_t> chunks;  // the byte where each chunk starts
  std::uint64_t end = 0;              // the bytes of the file
  line_writer out;
  std::uint64_t rows = 0;   // in the chunk being written
  std::uint64_t bytes = 0;  // of those rows, line feeds included
};

// Where chunk `k` of `part` lies in its spill file: its first byte and size.
struct chunk_range {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// Returns where chunk `k` of `part` lies.
inline chunk_range range_of_chunk(const relation_part& part, std::size_t k) {
  std::uint64_t next = k + 1 < part.chunks.size() ? part.chunks[k + 1] : part.end;
  return {part.chunks[k], next - part.chunks[k]};
}

// Ends the partition's last chunk and closes its spill file, if it has one.
result end_chunks(relation_part& part);

// Makes the spill file of `part` and starts its first chunk, unless it has
// one already.
result open_chunks(scratch_files& scratch, relation_part& part, const std::string& header);

// Writes relation row `row` as add_relation_row does, to a partition whose
// spill file open_chunks made: touches no record of the run's files, so
// that threads may write to partitions of their own at once. Returns false
// once a write to the file has failed.
bool add_open_row(relation_part& part, std::string_view row, const std::string& header,
                  std::uint64_t memory);

// Writes relation row `row` to its partition's chunk, starting a new chunk
// when the row would make the index of the current one outgrow `memory`.
// Fails once a write to the partition's spill file has failed.
result add_relation_row(scratch_files& scratch, relation_part& part, std::string_view row,
                        const std::string& header, std::uint64_t memory);

// The working rows of one partition: one spill file of tagged rows, in
// order, each row the bytes of its working row as a second tag of the same
// width, then its key's fields alone, in pair order, separated by commas
// (bare commas separate a row's fields, and no field holds one). What a
// working row joins with is found by its key alone; the rest of the row is
// read again from the working result when the joined rows are merged, and
// its bytes tell beforehand how many bytes its joined rows take there.
struct working_part {
  std::string name;
  line_writer out;
  std::uint64_t rows = 0;
};

// Returns `keys` for the rows of working_part files: their key columns are
// their fields.
join_keys key_row_keys(const join_keys& keys);

// Closes the spill file of each of `parts`, all written.
result close_parts(std::vector<working_part>& parts);

// One chunk of a partition's relation rows to join with the partition's
// working rows, and the spill file its tagged joined rows go to.
struct chunk_task {
  std::size_t part = 0;
  std::string relation;  // the partition's spill file, where the chunk lies
  chunk_range chunk;
  std::size_t tag_width = kMostTagWidth;  // of the working rows' tags
  // The positions where the merge may split the joined rows into parts
  // (see tagged_runs::cuts), and the byte of the joined file where the rows
  // of each or after start.
  std::vector<std::uint64_t> cuts;
  std::vector<std::uint64_t> at_cuts;
  // The bytes that the merge writes for the task's joined rows between
  // each two cuts, and before the first and after the last.
  std::vector<std::uint64_t> slice_bytes;
  std::string joined;
  line_writer out;
  result outcome = success();
  // Set once join_chunk has opened the files it reads, or failed to: from
  // then on it reads no record of the run's files.
  std::atomic<bool> opened{false};
};

// A batch of the tagged rows of a working_part file: the lines, and of
// each the key's fields past its two tags and the bytes of its working row.
struct tagged_batch {
  std::vector<std::string_view> lines, rows;
  std::vector<std::uint64_t> bytes;
};

// Reads the rows of a working_part file, tagged `width` digits wide, from
// `in` a batch at a time into `batch`; returns false when none is left,
// and sets `failed` when a line lacks its tags.
bool next_tagged(line_reader& in, const std::string& name, std::size_t width, tagged_batch& batch,
                 result& failed);

// Joins the task's chunk, indexed in `index`, with the working rows in spill
// file `working_file` and writes each joined row to the task's open spill
// file, which it closes, as its working row's tag followed by the unshared
// fields of its match (see joined_merge.h). Touches no record of the run's
// files, and reads it only until it sets task.opened.
result join_chunk(const scratch_files& scratch, const join_keys& keys,
                  const std::string& working_file, relation_index& index, chunk_task& task);

// Removes the spill files of a partition that is done with, those it has
// still.
void remove_part(scratch_files& scratch, const relation_part& relation,
                 const working_part& working);

// What the steps of a pass joined in parts share: the run's files, the
// keys, the memory the index of a chunk may take, the joined spill files,
// in the order they are merged, and the partition being joined, the stream
// of those files.
struct parts_pass {
  scratch_files& scratch;
  const join_keys& keys;
  std::uint64_t chunk_memory = 0;
  tagged_runs& joined;
  std::size_t part = 0;
};

// Adds the joined spill file of a finished task, and its rows, to
// `joined`, in the stream of its partition, merging the files that then wait there as merge_due
// says. Before such a merge, empties `indexes`, so that the merge's buffers take the memory their
// indexes took.
result add_joined(scratch_files& scratch, tagged_runs& joined, const chunk_task& task,
                  std::span<std::optional<relation_index>> indexes);

// Joins each chunk of `relation` with the working rows in spill file
// `working_file`, on this thread, adding the joined spill files to
// `parts.joined` in chunk order, in the stream of `parts.part`.
result join_each_chunk(parts_pass& parts, const relation_part& relation,
                       const std::string& working_file);

#endif  // NATJOIN_JOIN_SPILL_PARTS_H_
