#include "join/tagged_merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <utility>

#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/changed.h"

namespace {

// How many rows apart a merge tells how far it has come.
constexpr std::uint64_t kTellEvery = 4096;

// How far the merges have come: the rows moved so far, from level to level,
// and how many levels every row goes through.
struct merge_count {
  const merge_watch& tell;
  std::uint64_t moved = 0;
  std::uint64_t levels = 1;
  std::size_t buffer = kReadBuffer;  // of each file read
};

// The least read buffer of a file merged, and the most files merged at once.
constexpr std::uint64_t kLeastBuffer = 4096;
constexpr std::uint64_t kMostFiles = 256;

// The files being merged, each at its next line, and a queue of them by that
// line's position, then by their place in the list.
struct merge_state {
  std::vector<std::unique_ptr<line_reader>> in;
  std::vector<std::string_view> line;
  using head = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<head, std::vector<head>, std::greater<>> next;
};

// Reads the next line of file i and queues it; an empty line is the end of
// the file. Returns the failure of a line without a tag.
result advance(merge_state& state, const std::vector<std::string>& files, std::size_t i) {
  std::string_view& line = state.line[i];
  if (!state.in[i]->read(line) || line.empty()) {
    return state.in[i]->status();
  }
  std::uint64_t position = 0;
  std::string_view row;
  if (!read_tag(line, position, row)) {
    return spill_changed(files[i]);
  }
  state.next.emplace(position, i);
  return success();
}

// Merges `files` into `out`, keeping the tags when `keep_tags`.
result merge_group(const scratch_files& scratch, const std::vector<std::string>& files,
                   bool keep_tags, line_writer& out, merge_count& count) {
  merge_state state;
  state.line.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    state.in.push_back(std::make_unique<line_reader>());
    state.in.back()->set_buffer_size(count.buffer);
    state.in.back()->use_mapping(true);  // a spill file is written whole before it is merged
    if (result failed = open_scratch(scratch, files[i], *state.in[i]); !failed.ok()) {
      return failed;
    }
    if (result failed = advance(state, files, i); !failed.ok()) {
      return failed;
    }
  }
  while (!state.next.empty() && !out.failed()) {
    std::size_t i = state.next.top().second;
    state.next.pop();
    out.write_line(keep_tags ? state.line[i] : state.line[i].substr(kTagLength));
    if (count.tell && ++count.moved % kTellEvery == 0) {
      count.tell(count.moved, count.levels);
    }
    if (result failed = advance(state, files, i); !failed.ok()) {
      return failed;
    }
  }
  return out.status();
}

// Merges each group of `most_files` files of `files` in turn into a new
// spill file, tags kept, and puts those in their place, counting the rows
// it moves in `count`.
result merge_groups(scratch_files& scratch, std::vector<std::string>& files, std::size_t most_files,
                    merge_count& count) {
  std::vector<std::string> merged;
  for (std::size_t first = 0; first < files.size(); first += most_files) {
    std::vector<std::string> group(
        files.begin() + static_cast<std::ptrdiff_t>(first),
        files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), first + most_files)));
    line_writer out;
    std::string name;
    if (result failed = create_spill(scratch, out, name); !failed.ok()) {
      return failed;
    }
    merged.push_back(name);
    if (result failed = merge_group(scratch, group, true, out, count); !failed.ok()) {
      return failed;
    }
    if (result failed = out.close(); !failed.ok()) {
      return failed;
    }
    for (const std::string& done : group) {
      remove_now(scratch, done);
    }
  }
  files = std::move(merged);
  return success();
}

// Sets the read buffer of `count` for `most_files` files read at once
// within `memory`.
void share_memory(merge_count& count, std::size_t most_files, std::uint64_t memory) {
  count.buffer = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(memory / most_files, kLeastBuffer, kReadBuffer));
}

// Returns where the stream of file `end - 1` of `runs` starts: the first of
// the files before `end` that all belong to it.
std::size_t stream_start(const tagged_runs& runs, std::size_t end) {
  std::size_t first = end - 1;
  while (first > 0 && runs.streams[first - 1] == runs.streams[end - 1]) {
    --first;
  }
  return first;
}

// Merges files [first, end) of `runs`, of one stream, into one spill file,
// tags kept, that takes their place, a level above the highest of theirs.
result merge_run_range(scratch_files& scratch, tagged_runs& runs, std::size_t first,
                       std::size_t end = SIZE_MAX) {
  end = std::min(end, runs.files.size());
  const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(end);
  std::vector<std::string> merged(runs.files.begin() + from, runs.files.begin() + to);
  merge_watch none;
  merge_count count{none};
  share_memory(count, runs.fan_in, runs.memory);
  while (merged.size() > 1) {
    if (result failed = merge_groups(scratch, merged, runs.fan_in, count); !failed.ok()) {
      return failed;
    }
  }
  const std::size_t level = *std::max_element(runs.levels.begin() + from, runs.levels.begin() + to);
  runs.files.erase(runs.files.begin() + from + 1, runs.files.begin() + to);
  runs.levels.erase(runs.levels.begin() + from + 1, runs.levels.begin() + to);
  runs.streams.erase(runs.streams.begin() + from + 1, runs.streams.begin() + to);
  runs.files[first] = std::move(merged.front());
  runs.levels[first] = level + 1;
  return success();
}

// The files of a merge led by a sequence of streams: each file at its next
// row, and the files of each stream.
struct sequence_state {
  std::vector<std::unique_ptr<line_reader>> in;
  std::vector<std::string_view> row;    // without its tag
  std::vector<std::uint64_t> position;  // of that row
  std::vector<char> live;               // whether the file has that row
  std::vector<std::vector<std::size_t>> of_stream;
};

// Reads the next row of file i; an empty line is the end of the file.
// Returns the failure of a line without a tag.
result next_row(sequence_state& state, const std::vector<std::string>& files, std::size_t i) {
  std::string_view line;
  state.live[i] = state.in[i]->read(line) && !line.empty();
  if (!state.live[i]) {
    return state.in[i]->status();
  }
  if (!read_tag(line, state.position[i], state.row[i])) {
    return spill_changed(files[i]);
  }
  return success();
}

// Opens the files of `runs` and the sequence file into `state` and `seq`,
// each with a read buffer of `buffer` bytes, at their first rows.
result open_sequence(const scratch_files& scratch, const tagged_runs& runs,
                     const std::string& sequence, std::size_t buffer, sequence_state& state,
                     line_reader& seq) {
  const std::size_t n = runs.files.size();
  state.row.resize(n);
  state.position.resize(n);
  state.live.resize(n);
  state.of_stream.resize(kMostFiles);
  for (std::size_t i = 0; i < n; ++i) {
    if (runs.streams[i] >= kMostFiles) {
      return spill_changed(runs.files[i]);
    }
    state.of_stream[runs.streams[i]].push_back(i);
    state.in.push_back(std::make_unique<line_reader>());
    state.in[i]->set_buffer_size(buffer);
    state.in[i]->use_mapping(true);  // a spill file is written whole before it is merged
    if (result failed = open_scratch(scratch, runs.files[i], *state.in[i]); !failed.ok()) {
      return failed;
    }
    if (result failed = next_row(state, runs.files, i); !failed.ok()) {
      return failed;
    }
  }
  seq.set_buffer_size(buffer);
  seq.use_mapping(true);
  return open_scratch(scratch, sequence, seq);
}

// Merges the files of `runs` into `out`, rows without their tags, taking
// each position's rows from the files of the stream that `sequence` names
// for it, in the order of the files. Fails where a file has a row left once
// the sequence ends.
result merge_by_sequence(const scratch_files& scratch, const tagged_runs& runs,
                         const std::string& sequence, line_writer& out, merge_count& count) {
  sequence_state state;
  line_reader seq;
  if (result failed = open_sequence(scratch, runs, sequence, count.buffer, state, seq);
      !failed.ok()) {
    return failed;
  }
  std::uint64_t position = 0;
  std::string_view streams;
  while (!out.failed() && seq.read_bytes(streams)) {
    for (char stream : streams) {
      for (std::size_t i : state.of_stream[static_cast<unsigned char>(stream)]) {
        while (state.live[i] && state.position[i] == position) {
          out.write_line(state.row[i]);
          if (count.tell && ++count.moved % kTellEvery == 0) {
            count.tell(count.moved, count.levels);
          }
          if (result failed = next_row(state, runs.files, i); !failed.ok()) {
            return failed;
          }
        }
      }
      ++position;
    }
  }
  if (result failed = seq.status(); !failed.ok()) {
    return failed;
  }
  for (std::size_t i = 0; i < runs.files.size(); ++i) {
    if (state.live[i] && !out.failed()) {
      return spill_changed(runs.files[i]);
    }
  }
  return out.status();
}

}  // namespace

std::size_t merge_fan_in(std::uint64_t memory) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / kLeastBuffer, 2, kMostFiles));
}

void add_run(tagged_runs& runs, std::string file, std::uint64_t rows, std::size_t stream) {
  runs.rows += rows;
  runs.files.push_back(std::move(file));
  runs.levels.push_back(0);
  runs.streams.push_back(stream);
}

bool merge_due(const tagged_runs& runs) {
  const std::size_t n = runs.levels.size();
  if (n < runs.fan_in) {
    return false;
  }
  for (std::size_t i = n - runs.fan_in; i < n; ++i) {
    if (runs.levels[i] != runs.levels.back() || runs.streams[i] != runs.streams.back()) {
      return false;
    }
  }
  return true;
}

result merge_due_runs(scratch_files& scratch, tagged_runs& runs) {
  while (merge_due(runs)) {
    if (result failed = merge_run_range(scratch, runs, runs.files.size() - runs.fan_in);
        !failed.ok()) {
      return failed;
    }
  }
  return success();
}

result merge_last_stream(scratch_files& scratch, tagged_runs& runs, std::size_t most) {
  if (runs.files.empty()) {
    return success();
  }
  std::size_t first = stream_start(runs, runs.files.size());
  if (runs.files.size() - first <= most) {
    return success();
  }
  return merge_run_range(scratch, runs, first);
}

result merge_runs(scratch_files& scratch, tagged_runs& runs, const std::string& sequence,
                  line_writer& out, const merge_watch& tell) {
  // Each file merged at once takes a read buffer, and the sequence one more.
  if (runs.files.size() + 1 > runs.fan_in) {
    for (std::size_t end = runs.files.size(); end > 0;) {
      std::size_t first = stream_start(runs, end);
      if (end - first > 1) {
        if (result failed = merge_run_range(scratch, runs, first, end); !failed.ok()) {
          return failed;
        }
      }
      end = first;
    }
  }
  if (runs.files.size() + 1 > runs.fan_in) {
    return merge_tagged(scratch, std::move(runs.files), out, tell, runs.memory);
  }
  merge_count count{tell};
  share_memory(count, runs.files.size() + 1, runs.memory);
  if (result failed = merge_by_sequence(scratch, runs, sequence, out, count); !failed.ok()) {
    return failed;
  }
  for (const std::string& done : runs.files) {
    remove_now(scratch, done);
  }
  return success();
}

result merge_tagged(scratch_files& scratch, std::vector<std::string> files, line_writer& out,
                    const merge_watch& tell, std::uint64_t memory) {
  const std::size_t most_files = merge_fan_in(memory);
  merge_count count{tell};
  share_memory(count, most_files, memory);
  for (std::size_t n = files.size(); n > most_files; n = (n + most_files - 1) / most_files) {
    ++count.levels;
  }
  while (files.size() > most_files) {
    if (result failed = merge_groups(scratch, files, most_files, count); !failed.ok()) {
      return failed;
    }
  }
  if (result failed = merge_group(scratch, files, false, out, count); !failed.ok()) {
    return failed;
  }
  for (const std::string& done : files) {
    remove_now(scratch, done);
  }
  return success();
}
