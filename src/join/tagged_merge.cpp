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

}  // namespace

std::size_t merge_fan_in(std::uint64_t memory) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / kLeastBuffer, 2, kMostFiles));
}

void add_run(tagged_runs& runs, std::string file, std::uint64_t rows) {
  runs.rows += rows;
  runs.files.push_back(std::move(file));
  runs.levels.push_back(0);
}

bool merge_due(const tagged_runs& runs) {
  const std::size_t n = runs.levels.size();
  return n >= runs.fan_in &&
         std::all_of(runs.levels.end() - static_cast<std::ptrdiff_t>(runs.fan_in),
                     runs.levels.end(),
                     [&](std::size_t level) { return level == runs.levels.back(); });
}

result merge_due_runs(scratch_files& scratch, tagged_runs& runs) {
  merge_watch none;
  merge_count count{none};
  share_memory(count, runs.fan_in, runs.memory);
  while (merge_due(runs)) {
    const auto first = runs.files.end() - static_cast<std::ptrdiff_t>(runs.fan_in);
    std::vector<std::string> merged(first, runs.files.end());
    if (result failed = merge_groups(scratch, merged, runs.fan_in, count); !failed.ok()) {
      return failed;
    }
    const std::size_t level = runs.levels.back() + 1;
    runs.files.erase(first, runs.files.end());
    runs.levels.resize(runs.files.size());
    runs.files.push_back(merged.front());
    runs.levels.push_back(level);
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
