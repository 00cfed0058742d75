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
#include "platform/side_thread.h"

namespace {

// How far the merges have come: the rows moved so far, from level to level,
// and how many levels every row goes through.
struct merge_count {
  const merge_watch& tell;
  std::uint64_t moved = 0;
  std::uint64_t levels = 1;
  std::size_t buffer = kReadBuffer;   // of each file read
  std::size_t width = kMostTagWidth;  // of the tags
  bool mapped = true;                 // whether the files are read through mappings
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
result advance(merge_state& state, const std::vector<std::string>& files, std::size_t i,
               std::size_t width) {
  std::string_view& line = state.line[i];
  if (!state.in[i]->read(line) || line.empty()) {
    return state.in[i]->status();
  }
  std::uint64_t position = 0;
  std::string_view row;
  if (!read_tag(line, width, position, row)) {
    return spill_changed(files[i]);
  }
  state.next.emplace(position, i);
  return success();
}

// Merges `files` into `put` (see tagged_sink), counting in `count`.
template <class Put>
result merge_group(const scratch_files& scratch, const std::vector<std::string>& files,
                   const Put& put, merge_count& count) {
  merge_state state;
  state.line.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    state.in.push_back(std::make_unique<line_reader>());
    state.in.back()->set_buffer_size(count.buffer);
    state.in.back()->use_mapping(
        count.mapped);  // a spill file is written whole before it is merged
    if (result failed = open_scratch(scratch, files[i], *state.in[i]); !failed.ok()) {
      return failed;
    }
    if (result failed = advance(state, files, i, count.width); !failed.ok()) {
      return failed;
    }
  }
  while (!state.next.empty()) {
    const auto [position, i] = state.next.top();
    state.next.pop();
    if (result failed = put(position, state.line[i]); !failed.ok()) {
      return failed;
    }
    if (count.tell && ++count.moved % kTellEvery == 0) {
      count.tell(count.moved, count.levels);
    }
    if (result failed = advance(state, files, i, count.width); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// The bytes of a merged file where its first row of each of `cuts` or
// after starts, noted as its rows are written.
struct cut_offsets {
  const std::vector<std::uint64_t>& cuts;
  std::vector<std::uint64_t> at;

  // Notes that the row of `position` is written at byte `offset`.
  void row(std::uint64_t position, std::uint64_t offset) {
    while (at.size() < cuts.size() && position >= cuts[at.size()]) {
      at.push_back(offset);
    }
  }
};

// Merges each group of `most_files` files of `files` in turn into a new
// spill file, tags kept, and puts those in their place, counting the rows
// it moves in `count`; sets at_cuts[i] to where the rows of each of `cuts`
// or after start in new file i.
result merge_groups(scratch_files& scratch, std::vector<std::string>& files, std::size_t most_files,
                    merge_count& count, const std::vector<std::uint64_t>& cuts,
                    std::vector<std::vector<std::uint64_t>>& at_cuts) {
  std::vector<std::string> merged;
  at_cuts.clear();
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
    cut_offsets marks{cuts, {}};
    auto put = [&](std::uint64_t position, std::string_view line) {
      marks.row(position, out.written());
      out.write_line(line);
      return out.failed() ? out.status() : success();
    };
    if (result failed = merge_group(scratch, group, put, count); !failed.ok()) {
      return failed;
    }
    marks.row(UINT64_MAX, out.written());
    at_cuts.push_back(std::move(marks.at));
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

// Returns where the stream of file `end - 1` of `runs` starts: the first of
// the files before `end` that all belong to it.
std::size_t stream_start(const tagged_runs& runs, std::size_t end) {
  std::size_t first = end - 1;
  while (first > 0 && runs.streams[first - 1] == runs.streams[end - 1]) {
    --first;
  }
  return first;
}

// Puts spill file `name` in the place of files [first, end) of `runs`, its
// rows at each cut starting at `at_cuts`, a level above the highest of
// theirs and of all their streams.
void put_in_place(tagged_runs& runs, std::size_t first, std::size_t end, std::string name,
                  std::vector<std::uint64_t> at_cuts) {
  const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(end);
  const std::size_t level = *std::max_element(runs.levels.begin() + from, runs.levels.begin() + to);
  for (std::size_t i = first + 1; i < end; ++i) {
    runs.streams[first] |= runs.streams[i];
  }
  runs.files.erase(runs.files.begin() + from + 1, runs.files.begin() + to);
  runs.levels.erase(runs.levels.begin() + from + 1, runs.levels.begin() + to);
  runs.streams.erase(runs.streams.begin() + from + 1, runs.streams.begin() + to);
  runs.at_cuts.erase(runs.at_cuts.begin() + from + 1, runs.at_cuts.begin() + to);
  runs.at_cuts[first] = std::move(at_cuts);
  runs.files[first] = std::move(name);
  runs.levels[first] = level + 1;
}

// Merges files [first, end) of `runs`, of one stream, into one spill file,
// tags kept, that takes their place, a level above the highest of theirs.
result merge_run_range(scratch_files& scratch, tagged_runs& runs, std::size_t first,
                       std::size_t end) {
  const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(end);
  std::vector<std::string> merged(runs.files.begin() + from, runs.files.begin() + to);
  merge_watch none;
  merge_count count{none};
  count.buffer = merge_buffer(runs.memory, runs.fan_in);
  count.width = runs.tag_width;
  std::vector<std::vector<std::uint64_t>> at_cuts;
  while (merged.size() > 1) {
    if (result failed = merge_groups(scratch, merged, runs.fan_in, count, runs.cuts, at_cuts);
        !failed.ok()) {
      return failed;
    }
  }
  put_in_place(runs, first, end, std::move(merged.front()),
               at_cuts.empty() ? std::move(runs.at_cuts[first]) : std::move(at_cuts.front()));
  return success();
}

// One group of neighbouring files of a merge_to_fit, [first, end) of its
// runs, merged on a thread of its own into the new spill file `name`.
struct group_merge {
  std::size_t first = 0;
  std::size_t end = 0;
  std::string name;
  line_writer out;
  std::vector<std::uint64_t> at_cuts;
  result outcome = success();
};

// Merges the files of `g`, tags kept, into its open file, which it closes,
// each read through `buffer` bytes; touches no record of the run's files.
void merge_apart(const scratch_files& scratch, const tagged_runs& runs, std::size_t buffer,
                 group_merge& g) {
  const auto from = static_cast<std::ptrdiff_t>(g.first), to = static_cast<std::ptrdiff_t>(g.end);
  const std::vector<std::string> group(runs.files.begin() + from, runs.files.begin() + to);
  const merge_watch none;
  merge_count count{none};
  count.buffer = buffer;
  count.width = runs.tag_width;
  count.mapped = false;  // unmapping would stop the other threads that merge
  cut_offsets marks{runs.cuts, {}};
  auto put = [&](std::uint64_t position, std::string_view line) {
    marks.row(position, g.out.written());
    g.out.write_line(line);
    return g.out.failed() ? g.out.status() : success();
  };
  g.outcome = merge_group(scratch, group, put, count);
  marks.row(UINT64_MAX, g.out.written());
  g.at_cuts = std::move(marks.at);
  if (result closed = g.out.close(); g.outcome.ok()) {
    g.outcome = closed;
  }
}

// Merges `groups` of the files of `runs` at once, one on each thread of
// `worker`, each into a new spill file that takes their place; removes
// the files merged.
result merge_groups_apart(scratch_files& scratch, tagged_runs& runs, side_worker& worker,
                          std::vector<group_merge>& groups) {
  for (group_merge& g : groups) {
    if (result failed = create_spill(scratch, g.out, g.name); !failed.ok()) {
      return failed;
    }
  }
  const std::size_t buffer = merge_buffer(runs.memory, runs.fan_in);
  worker.run_parts(static_cast<int>(groups.size()), [&](int k) {
    merge_apart(scratch, runs, buffer, groups[static_cast<std::size_t>(k)]);
  });
  for (const group_merge& g : groups) {
    if (!g.outcome.ok()) {
      return g.outcome;
    }
  }
  // From the last group on, so that the places of those before stay.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    for (std::size_t i = g->first; i < g->end; ++i) {
      remove_now(scratch, runs.files[i]);
    }
    put_in_place(runs, g->first, g->end, std::move(g->name), std::move(g->at_cuts));
  }
  return success();
}

}  // namespace

result merge_tagged(scratch_files& scratch, std::vector<std::string> files, std::size_t width,
                    const tagged_sink& put, const merge_watch& tell, std::uint64_t memory) {
  const std::size_t most_files = merge_fan_in(memory);
  merge_count count{tell};
  count.width = width;
  count.buffer = merge_buffer(memory, most_files);
  for (std::size_t n = files.size(); n > most_files; n = (n + most_files - 1) / most_files) {
    ++count.levels;
  }
  const std::vector<std::uint64_t> no_cuts;
  std::vector<std::vector<std::uint64_t>> at_cuts;
  while (files.size() > most_files) {
    if (result failed = merge_groups(scratch, files, most_files, count, no_cuts, at_cuts);
        !failed.ok()) {
      return failed;
    }
  }
  if (result failed = merge_group(scratch, files, put, count); !failed.ok()) {
    return failed;
  }
  for (const std::string& done : files) {
    remove_now(scratch, done);
  }
  return success();
}

std::size_t merge_fan_in(std::uint64_t memory) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / kLeastBuffer, 2, kMostFiles));
}

std::size_t merge_buffer(std::uint64_t memory, std::size_t files) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      memory / std::max<std::size_t>(files, 1), kLeastBuffer, kReadBuffer));
}

void add_run(tagged_runs& runs, tagged_run run) {
  runs.rows += run.rows;
  runs.files.push_back(std::move(run.file));
  runs.levels.push_back(0);
  runs.streams.emplace_back().set(run.stream);
  runs.at_cuts.push_back(std::move(run.at_cuts));
  if (run.slice_bytes.size() != runs.slice_bytes.size()) {
    runs.slice_bytes.clear();  // untold
  } else {
    for (std::size_t s = 0; s < run.slice_bytes.size(); ++s) {
      runs.slice_bytes[s] += run.slice_bytes[s];
    }
  }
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
    const std::size_t end = runs.files.size();
    if (result failed = merge_run_range(scratch, runs, end - runs.fan_in, end); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

result merge_last_stream(scratch_files& scratch, tagged_runs& runs, std::size_t most) {
  const std::size_t end = runs.files.size();
  if (end == 0 || end - stream_start(runs, end) <= most) {
    return success();
  }
  return merge_run_range(scratch, runs, stream_start(runs, end), end);
}

result merge_last_files(scratch_files& scratch, tagged_runs& runs, std::size_t count) {
  return merge_run_range(scratch, runs, runs.files.size() - count, runs.files.size());
}

result merge_to_fit(scratch_files& scratch, tagged_runs& runs, std::size_t most,
                    side_worker& worker) {
  most = std::max<std::size_t>(most, 1);
  while (runs.files.size() > most) {
    // Groups of `group` files, each merged at once, and the last one less;
    // as many at once as the threads and the memory hold.
    const std::size_t group = std::min((runs.files.size() + most - 1) / most, runs.fan_in);
    const std::uint64_t each = group * merge_buffer(runs.memory, runs.fan_in) + kWriteBuffer;
    const std::size_t at_once = std::clamp<std::uint64_t>(
        runs.memory / each, 1, static_cast<std::uint64_t>(worker.threads()));
    for (std::size_t first = 0;; first += at_once) {  // each group now one file
      std::size_t n = 0;  // groups of two files or more from `first` on, at most at_once
      while (n < at_once && first + n * group + 1 < runs.files.size()) {
        ++n;
      }
      if (n == 0) {
        break;
      }
      std::vector<group_merge> groups(n);
      for (std::size_t k = 0; k < n; ++k) {
        groups[k].first = first + k * group;
        groups[k].end = std::min(runs.files.size(), groups[k].first + group);
      }
      if (result failed = merge_groups_apart(scratch, runs, worker, groups); !failed.ok()) {
        return failed;
      }
    }
  }
  return success();
}
