#include "join/joined_merge.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/changed.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"

// The files are read into buffers, not mapped: the two halves of a merge
// run at once, and each unmapping of a window that moves along a file
// makes the system stop the other thread to forget that window too.

namespace {

// The working rows read again, in order, each found by its position.
// The least files merged at once for a merge led by a sequence: two files
// beside the sequence and the working rows; with fewer, the merge goes by
// the tags alone.
constexpr std::size_t kLeastSequenceFanIn = 4;

// The working rows read again, in order, each found by its position.
struct working_cursor {
  line_reader in;
  std::optional<working_rows> rows;
  std::uint64_t first = 0;  // the position of the batch's first row
};

// Opens the working result `name` into `cursor`, reading `buffer` bytes at
// a time, past its header line.
result open_working(const scratch_files& scratch, const std::string& name, std::size_t buffer,
                    working_cursor& cursor) {
  cursor.in.set_buffer_size(buffer);
  if (result failed = open_scratch(scratch, name, cursor.in); !failed.ok()) {
    return failed;
  }
  std::string_view header;
  cursor.in.read(header);
  cursor.rows.emplace(cursor.in);
  return cursor.in.status();
}

// Points `row` at the working row at `position`, at or after the one found
// last. Returns the read failure, or the failure of `file` where the rows
// end before it.
result row_at(working_cursor& cursor, std::uint64_t position, const std::string& file,
              std::string_view& row) {
  while (position - cursor.first >= cursor.rows->rows().size()) {
    cursor.first += cursor.rows->rows().size();
    if (!cursor.rows->next()) {
      result failed = cursor.rows->status();
      return failed.ok() ? spill_changed(file) : failed;
    }
  }
  row = cursor.rows->rows()[position - cursor.first];
  return success();
}

// The joined files of a merge led by a sequence: each at its next line, and
// the files of each stream.
struct sequence_state {
  std::vector<std::unique_ptr<line_reader>> in;
  std::vector<std::string_view> line;
  std::vector<char> live;  // whether the file has that line
  std::vector<std::vector<std::size_t>> of_stream;
};

// Reads the next line of file i; an empty line is the end of the file.
result next_line(sequence_state& state, std::size_t i) {
  state.live[i] = state.in[i]->read(state.line[i]) && !state.line[i].empty();
  return state.in[i]->status();
}

// How far a merge has come, counted by both its halves: the rows moved, a
// few thousand at a time.
using moved_rows = std::atomic<std::uint64_t>;

// A merge led by a sequence, of the positions from `first` to `end`: what
// it reads and writes, and whom it tells, when `tell` is set, how far it
// and the other half have come.
struct sequence_merge {
  sequence_merge(line_writer& to, const merge_watch& told, moved_rows& both, std::uint64_t from = 0,
                 std::uint64_t until = UINT64_MAX)
      : out(to), tell(told), moved(both), first(from), end(until) {}

  line_writer& out;
  const merge_watch& tell;
  moved_rows& moved;
  std::uint64_t rows = 0;  // moved by this half
  std::uint64_t first = 0;
  std::uint64_t end = UINT64_MAX;
  sequence_state state;
  line_reader seq;
  working_cursor working;
};

// Opens the files of `runs`, the sequence and the working rows of `from`
// into `merge`, each with a read buffer of `buffer` bytes, the files at
// their first lines of merge.first or after (see tagged_runs::middles).
result open_sequence(const scratch_files& scratch, const tagged_runs& runs,
                     const joined_sources& from, std::size_t buffer, sequence_merge& merge) {
  sequence_state& state = merge.state;
  const std::size_t n = runs.files.size();
  state.line.resize(n);
  state.live.resize(n);
  state.of_stream.resize(kMostStreams);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t s = 0; s < kMostStreams; ++s) {
      if (runs.streams[i].test(s)) {
        state.of_stream[s].push_back(i);
      }
    }
    state.in.push_back(std::make_unique<line_reader>());
    state.in[i]->set_buffer_size(buffer);
    if (result failed = open_scratch(scratch, runs.files[i], *state.in[i]); !failed.ok()) {
      return failed;
    }
    if (merge.first > 0) {
      state.in[i]->seek(runs.middles[i]);
    }
    if (result failed = next_line(state, i); !failed.ok()) {
      return failed;
    }
  }
  merge.seq.set_buffer_size(buffer);
  if (result failed = open_scratch(scratch, from.sequence, merge.seq); !failed.ok()) {
    return failed;
  }
  if (merge.first > 0 && !merge.seq.seek(merge.first)) {
    return merge.seq.status();
  }
  return open_working(scratch, from.working, buffer, merge.working);
}

// Writes the joined rows of the position `tag` stands for, in `stream`,
// the lines of its files that start with the tag, file by file.
result write_position(sequence_merge& merge, const tagged_runs& runs, std::size_t stream,
                      std::uint64_t position, const row_tag& tag) {
  sequence_state& state = merge.state;
  std::string_view row;
  for (std::size_t i : state.of_stream[stream]) {
    while (state.live[i] && has_tag(state.line[i], tag)) {
      if (row.data() == nullptr) {
        if (result failed = row_at(merge.working, position, runs.files[i], row); !failed.ok()) {
          return failed;
        }
      }
      merge.out.write_line(row, state.line[i].substr(tag.width));
      if (++merge.rows % kTellEvery == 0) {
        const std::uint64_t moved = merge.moved += kTellEvery;
        if (merge.tell) {
          merge.tell(moved, 1);
        }
      }
      if (result failed = next_line(state, i); !failed.ok()) {
        return failed;
      }
    }
  }
  return success();
}

// Returns the first file of `runs` in `merge` that is not where the rows
// after the merge's last position start (the middle when the merge ends
// there, else the file's end), or the number of files when all are.
std::size_t first_out_of_place(const sequence_merge& merge, const tagged_runs& runs) {
  for (std::size_t i = 0; i < runs.files.size(); ++i) {
    const line_reader& in = *merge.state.in[i];
    const bool live = merge.state.live[i];
    if (merge.end == UINT64_MAX
            ? live
            : (live ? in.offset_of(merge.state.line[i]) : in.consumed()) != runs.middles[i]) {
      return i;
    }
  }
  return runs.files.size();
}

// Merges the files of `runs` into merge.out, taking each position's rows
// from the files of the stream that the sequence names for it. Fails where
// a file has a line left once the merge's positions end.
result merge_by_sequence(sequence_merge& merge, const tagged_runs& runs) {
  std::uint64_t position = merge.first;
  row_tag tag = tag_of(merge.first, runs.tag_width);
  std::string_view streams;
  while (!merge.out.failed() && position < merge.end && merge.seq.read_bytes(streams)) {
    streams = streams.substr(0, std::min<std::uint64_t>(streams.size(), merge.end - position));
    for (char stream : streams) {
      if (result failed =
              write_position(merge, runs, static_cast<unsigned char>(stream), position, tag);
          !failed.ok()) {
        return failed;
      }
      ++position;
      next_tag(tag);
    }
  }
  if (result failed = merge.seq.status(); !failed.ok()) {
    return failed;
  }
  if (std::size_t i = first_out_of_place(merge, runs);
      i < runs.files.size() && !merge.out.failed()) {
    return spill_changed(runs.files[i]);
  }
  return merge.out.status();
}

// Merges the files of `runs`, too many for one merge, as merge_tagged does,
// writing each row after its working row.
result merge_by_tags(scratch_files& scratch, tagged_runs& runs, const std::string& working_file,
                     line_writer& out, const merge_watch& tell) {
  working_cursor working;
  const std::size_t buffer = merge_buffer(runs.memory, runs.fan_in);
  if (result failed = open_working(scratch, working_file, buffer, working); !failed.ok()) {
    return failed;
  }
  const std::string& file = working_file;
  const tagged_sink put = [&](std::uint64_t position, std::string_view line) {
    std::string_view row;
    if (result failed = row_at(working, position, file, row); !failed.ok()) {
      return failed;
    }
    out.write_line(row, line.substr(runs.tag_width));
    return out.failed() ? out.status() : success();
  };
  // The working rows take the read buffer of one file more.
  const std::uint64_t memory = runs.memory - std::min<std::uint64_t>(runs.memory, buffer);
  return merge_tagged(scratch, std::move(runs.files), runs.tag_width, put, tell, memory);
}

// Appends the `rows` rows of spill file `name` to `out`, copied inside the
// system where it can.
result append_rows(const scratch_files& scratch, const std::string& name, std::uint64_t rows,
                   line_writer& out) {
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  std::string_view bytes;
  if (!in.copy_rest_to(out)) {
    while (!out.failed() && in.read_bytes(bytes)) {
      out.write_bytes(bytes);
    }
  }
  out.write_lines({}, rows);
  if (result failed = in.status(); !failed.ok()) {
    return failed;
  }
  return out.status();
}

// Returns the memory of the read buffers of a merge of `runs` in two halves:
// what is left beside the write buffer of the second half.
std::uint64_t half_memory(const tagged_runs& runs) {
  return runs.memory - std::min<std::uint64_t>(runs.memory, kWriteBuffer);
}

// Merges the files of `runs`, led by the sequence, in two halves at once:
// the positions before runs.middle into `out` on this thread, the others
// beside it into a spill file, then appended to `out`.
result merge_halves(scratch_files& scratch, tagged_runs& runs, const joined_sources& from,
                    side_worker& worker, line_writer& out, const merge_watch& tell) {
  const merge_watch none;
  line_writer second_out;
  std::string second_file;
  if (result failed = create_spill(scratch, second_out, second_file); !failed.ok()) {
    return failed;
  }
  const std::size_t buffer = merge_buffer(half_memory(runs), 2 * (runs.files.size() + 2));
  result outcome[2] = {success(), success()};
  {
    moved_rows moved{0};
    sequence_merge halves[2] = {{out, tell, moved, 0, runs.middle},
                                {second_out, none, moved, runs.middle, UINT64_MAX}};
    for (int h = 0; h < 2; ++h) {
      outcome[h] = open_sequence(scratch, runs, from, buffer, halves[h]);
    }
    if (outcome[0].ok() && outcome[1].ok()) {
      // Once this half is done, told how far the other has come.
      worker.run([&] { outcome[0] = merge_by_sequence(halves[0], runs); },
                 [&] { outcome[1] = merge_by_sequence(halves[1], runs); },
                 [&] {
                   if (tell) {
                     tell(moved, 1);
                   }
                 });
    }
  }
  for (const result& done : outcome) {
    if (!done.ok()) {
      return done;
    }
  }
  if (result failed = second_out.close(); !failed.ok()) {
    return failed;
  }
  if (result failed = append_rows(scratch, second_file, second_out.lines(), out); !failed.ok()) {
    return failed;
  }
  remove_now(scratch, second_file);
  return success();
}

}  // namespace

result merge_joined_runs(scratch_files& scratch, tagged_runs& runs, const joined_sources& from,
                         side_worker& worker, line_writer& out, const merge_watch& tell) {
  // Each file merged at once takes a read buffer, the sequence and the
  // working rows one more each.
  if (runs.fan_in < kLeastSequenceFanIn) {
    return merge_by_tags(scratch, runs, from.working, out, tell);
  }
  // Two halves at once take twice the read buffers, beside the write buffer
  // of the second half. Files that must be merged to fit at all are merged
  // until they fit twice; files that fit once are not merged again only to
  // fit twice.
  const std::size_t half_fan_in = merge_fan_in(half_memory(runs)) / 2;
  const bool halves =
      worker.shares() && runs.middle < UINT64_MAX && half_fan_in >= kLeastSequenceFanIn;
  const std::size_t once = runs.fan_in - 2, twice = half_fan_in - 2;
  const std::size_t most =
      halves && (runs.files.size() <= twice || runs.files.size() > once) ? twice : once;
  if (result failed = merge_to_fit(scratch, runs, most); !failed.ok()) {
    return failed;
  }
  result merged = success();
  if (halves && runs.files.size() <= twice) {
    merged = merge_halves(scratch, runs, from, worker, out, tell);
  } else {
    // Closed before the files are removed, which some systems refuse to do
    // with files still open.
    moved_rows moved{0};
    sequence_merge merge{out, tell, moved};
    merged =
        open_sequence(scratch, runs, from, merge_buffer(runs.memory, runs.files.size() + 2), merge);
    if (merged.ok()) {
      merged = merge_by_sequence(merge, runs);
    }
  }
  if (!merged.ok()) {
    return merged;
  }
  for (const std::string& done : runs.files) {
    remove_now(scratch, done);
  }
  return success();
}
