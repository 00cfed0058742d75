#include "join/sequence_merge.h"

#include <algorithm>

#include "formats/tagged_row.h"
#include "join/changed.h"
#include "platform/line_end.h"

namespace {

// Reads the next line of file i; an empty line is the end of the file.
result next_line(sequence_state& state, std::size_t i) {
  state.live[i] = state.in[i]->read(state.line[i]) && !state.line[i].empty();
  return state.in[i]->status();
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

}  // namespace

void placed_lines::put(std::string_view bytes, bool last) {
  if (!error && !bytes.empty()) {
    error = file.write_part(at, bytes);
  }
  at += bytes.size();
  if (!error && file.write_back_part(written_back, at - written_back, last)) {
    written_back = at;
  }
}

void placed_lines::write_line(std::string_view a, std::string_view b) {
  const std::size_t bytes = a.size() + b.size() + kLineEnd.size();
  if (buffer.size() + bytes > size) {
    put(buffer);
    buffer.clear();
  }
  // A line longer than the buffer goes past it, as it lies.
  if (bytes > size) {
    put(a);
    put(b);
    put(kLineEnd);
  } else {
    buffer.append(a).append(b).append(kLineEnd);
  }
  written += bytes;
  ++lines;
}

result placed_lines::close() {
  put(buffer, true);
  buffer.clear();
  buffer.shrink_to_fit();
  file.keep_failure(error);
  return file.status();
}

result open_working(const scratch_files& scratch, const std::string& name, std::size_t buffer,
                    std::span<const std::uint64_t> marks, std::uint64_t position,
                    working_cursor& cursor) {
  cursor.in.set_buffer_size(buffer);
  if (result failed = open_scratch(scratch, name, cursor.in); !failed.ok()) {
    return failed;
  }
  const std::uint64_t mark = std::min<std::uint64_t>(position / kMarkedRows, marks.size());
  if (mark > 0) {
    // A run of equal rows is taken once, from its first: the row marked
    // is taken, as the first row read is.
    cursor.in.seek(marks[mark - 1]);
    cursor.first = mark * kMarkedRows;
  } else {
    std::string_view header;
    cursor.in.read(header);
  }
  cursor.rows.emplace(cursor.in);
  return cursor.in.status();
}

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
  return open_working(scratch, from.working, buffer, from.marks, merge.first, merge.working);
}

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
