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

// The files are read into buffers, not mapped: the parts of a merge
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

// How far a merge has come, counted by all its parts: the rows moved, a
// few thousand at a time.
using moved_rows = std::atomic<std::uint64_t>;

// No cut of tagged_runs::cuts: a merge that starts at the first position,
// or ends after the last.
constexpr std::size_t kNoCut = SIZE_MAX;

// A merge led by a sequence, of the positions from `first` to `end`: what
// it reads and writes, and whom it tells, when `tell` is set, how far it
// and the other parts have come. A part that starts or ends at a cut of
// the runs also knows which: `first_cut`, `end_cut`.
struct sequence_merge {
  sequence_merge(line_writer& to, const merge_watch& told, moved_rows& all)
      : out(to), tell(told), moved(all) {}

  line_writer& out;
  const merge_watch& tell;
  moved_rows& moved;
  std::uint64_t rows = 0;  // moved by this part
  std::uint64_t first = 0;
  std::uint64_t end = UINT64_MAX;
  std::size_t first_cut = kNoCut;
  std::size_t end_cut = kNoCut;
  sequence_state state;
  line_reader seq;
  working_cursor working;
};

// Opens the files of `runs`, the sequence and the working rows of `from`
// into `merge`, each with a read buffer of `buffer` bytes, the files at
// their first lines of merge.first or after (see tagged_runs::at_cuts).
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
    if (merge.first_cut != kNoCut) {
      state.in[i]->seek(runs.at_cuts[i][merge.first_cut]);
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
// after the merge's last position start (its cut when the merge ends at
// one, else the file's end), or the number of files when all are.
std::size_t first_out_of_place(const sequence_merge& merge, const tagged_runs& runs) {
  for (std::size_t i = 0; i < runs.files.size(); ++i) {
    const line_reader& in = *merge.state.in[i];
    const bool live = merge.state.live[i];
    if (merge.end_cut == kNoCut ? live
                                : (live ? in.offset_of(merge.state.line[i]) : in.consumed()) !=
                                      runs.at_cuts[i][merge.end_cut]) {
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

// Returns the memory of the read buffers of a merge of `runs` in `parts`
// parts at once: what is left beside the write buffers of all parts but
// the first.
std::uint64_t parts_memory(const tagged_runs& runs, std::size_t parts) {
  return runs.memory - std::min<std::uint64_t>(runs.memory, (parts - 1) * kWriteBuffer);
}

// Returns the most files that a merge of `runs` in `parts` parts at once
// takes, beside the sequence and the working rows of each part; 0 where a
// part would take fewer than kLeastSequenceFanIn files in all.
std::size_t parts_fan_in(const tagged_runs& runs, std::size_t parts) {
  const std::size_t each = merge_fan_in(parts_memory(runs, parts)) / parts;
  return each >= kLeastSequenceFanIn ? each - 2 : 0;
}

// The parts of a merge, each on a thread of its own: the first writes to
// the merge's output, each other one to a spill file of its own, then
// appended to it in order.
struct merge_parts_state {
  std::vector<line_writer> outs;
  std::vector<std::string> files;
  std::vector<std::unique_ptr<sequence_merge>> parts;
  std::vector<result> outcome;
};

// Merges the files of `runs`, led by the sequence, in `count` parts at
// once, cut at the cuts of `runs` that split them alike (count divides
// the cuts' slices): the first part into `out` on this thread, each other
// one beside it into a spill file, then appended to `out`.
result merge_parts(scratch_files& scratch, tagged_runs& runs, const joined_sources& from,
                   side_worker& worker, line_writer& out, const merge_watch& tell,
                   std::size_t count) {
  const merge_watch none;
  merge_parts_state m;
  m.outs = std::vector<line_writer>(count);
  m.files.resize(count);
  for (std::size_t k = 1; k < count; ++k) {
    if (result failed = create_spill(scratch, m.outs[k], m.files[k]); !failed.ok()) {
      return failed;
    }
  }
  const std::size_t buffer =
      merge_buffer(parts_memory(runs, count), count * (runs.files.size() + 2));
  const std::size_t step = (runs.cuts.size() + 1) / count;
  m.outcome.assign(count, success());
  {
    moved_rows moved{0};
    for (std::size_t k = 0; k < count; ++k) {
      sequence_merge& part = *m.parts.emplace_back(
          std::make_unique<sequence_merge>(k == 0 ? out : m.outs[k], k == 0 ? tell : none, moved));
      if (k > 0) {
        part.first_cut = k * step - 1;
        part.first = runs.cuts[part.first_cut];
      }
      if (k + 1 < count) {
        part.end_cut = (k + 1) * step - 1;
        part.end = runs.cuts[part.end_cut];
      }
      m.outcome[k] = open_sequence(scratch, runs, from, buffer, part);
    }
    if (std::all_of(m.outcome.begin(), m.outcome.end(), [](const result& r) { return r.ok(); })) {
      // Once the first part is done, told how far the others have come.
      worker.run_parts(
          static_cast<int>(count),
          [&](int k) {
            const auto part = static_cast<std::size_t>(k);
            m.outcome[part] = merge_by_sequence(*m.parts[part], runs);
          },
          [&] {
            if (tell) {
              tell(moved, 1);
            }
          });
    }
  }
  for (const result& done : m.outcome) {
    if (!done.ok()) {
      return done;
    }
  }
  for (std::size_t k = 1; k < count; ++k) {
    if (result failed = m.outs[k].close(); !failed.ok()) {
      return failed;
    }
    if (result failed = append_rows(scratch, m.files[k], m.outs[k].lines(), out); !failed.ok()) {
      return failed;
    }
    remove_now(scratch, m.files[k]);
  }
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
  // Parts at once take as many times the read buffers, beside the write
  // buffers of all but the first. The most parts whose files fit are
  // merged at once; files that must be merged to fit at all are merged
  // until they fit the most parts; files that fit once are not merged
  // again only to fit in parts.
  const std::size_t slices = runs.cuts.size() + 1;
  std::size_t most_parts = 1;  // whose parts take files at all
  std::size_t count = 1;       // of the parts the files fit in as they are
  for (std::size_t k = 2; k <= slices && worker.shares(); ++k) {
    if (slices % k != 0 || static_cast<int>(k) > worker.threads() || parts_fan_in(runs, k) == 0) {
      continue;
    }
    most_parts = k;
    if (runs.files.size() <= parts_fan_in(runs, k)) {
      count = k;
    }
  }
  const std::size_t once = runs.fan_in - 2;
  if (runs.files.size() > once && most_parts > 1) {
    count = most_parts;
  }
  const std::size_t most = count > 1 ? parts_fan_in(runs, count) : once;
  if (result failed = merge_to_fit(scratch, runs, most); !failed.ok()) {
    return failed;
  }
  result merged = success();
  if (count > 1) {
    merged = merge_parts(scratch, runs, from, worker, out, tell, count);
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
