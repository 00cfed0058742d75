#include "join/joined_merge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/changed.h"
#include "join/working_rows.h"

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
  cursor.in.use_mapping(true);  // the working result stays as it is through the pass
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

// Opens the files of `runs` and the sequence into `state` and `seq`, each
// with a read buffer of `buffer` bytes, the files at their first lines.
result open_sequence(const scratch_files& scratch, const tagged_runs& runs,
                     const std::string& sequence, std::size_t buffer, sequence_state& state,
                     line_reader& seq) {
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
    state.in[i]->use_mapping(true);  // a spill file is written whole before it is merged
    if (result failed = open_scratch(scratch, runs.files[i], *state.in[i]); !failed.ok()) {
      return failed;
    }
    if (result failed = next_line(state, i); !failed.ok()) {
      return failed;
    }
  }
  seq.set_buffer_size(buffer);
  seq.use_mapping(true);
  return open_scratch(scratch, sequence, seq);
}

// What a merge led by a sequence reads and writes.
struct sequence_merge {
  sequence_state state;
  line_reader seq;
  working_cursor working;
  line_writer& out;
  const merge_watch& tell;
};

// Writes the joined rows of the position `tag` stands for, in `stream`,
// the lines of its files that start with the tag, file by file.
result write_position(sequence_merge& merge, const tagged_runs& runs, std::size_t stream,
                      std::uint64_t position, const row_tag& tag, std::uint64_t& moved) {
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
      if (merge.tell && ++moved % kTellEvery == 0) {
        merge.tell(moved, 1);
      }
      if (result failed = next_line(state, i); !failed.ok()) {
        return failed;
      }
    }
  }
  return success();
}

// Merges the files of `runs` into merge.out, taking each position's rows
// from the files of the stream that the sequence names for it. Fails where
// a file has a line left once the sequence ends.
result merge_by_sequence(sequence_merge& merge, const tagged_runs& runs) {
  std::uint64_t position = 0, moved = 0;
  row_tag tag = tag_of(0, runs.tag_width);
  std::string_view streams;
  while (!merge.out.failed() && merge.seq.read_bytes(streams)) {
    for (char stream : streams) {
      if (result failed =
              write_position(merge, runs, static_cast<unsigned char>(stream), position, tag, moved);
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
  for (std::size_t i = 0; i < runs.files.size(); ++i) {
    if (merge.state.live[i] && !merge.out.failed()) {
      return spill_changed(runs.files[i]);
    }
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

}  // namespace

result merge_joined_runs(scratch_files& scratch, tagged_runs& runs, const joined_sources& from,
                         line_writer& out, const merge_watch& tell) {
  // Each file merged at once takes a read buffer, the sequence and the
  // working rows one more each.
  if (runs.fan_in < kLeastSequenceFanIn) {
    return merge_by_tags(scratch, runs, from.working, out, tell);
  }
  if (result failed = merge_to_fit(scratch, runs, runs.fan_in - 2); !failed.ok()) {
    return failed;
  }
  const std::size_t buffer = merge_buffer(runs.memory, runs.files.size() + 2);
  sequence_merge merge{{}, {}, {}, out, tell};
  if (result failed = open_sequence(scratch, runs, from.sequence, buffer, merge.state, merge.seq);
      !failed.ok()) {
    return failed;
  }
  if (result failed = open_working(scratch, from.working, buffer, merge.working); !failed.ok()) {
    return failed;
  }
  if (result failed = merge_by_sequence(merge, runs); !failed.ok()) {
    return failed;
  }
  for (const std::string& done : runs.files) {
    remove_now(scratch, done);
  }
  return success();
}
