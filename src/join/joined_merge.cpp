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

// The least files merged at once for a merge led by a sequence: two files
// beside the sequence and the working rows; with fewer, the merge goes by
// the tags alone.
constexpr std::size_t kLeastSequenceFanIn = 4;

// Merges the files of `runs`, too many for one merge, as merge_tagged does,
// writing each row after its working row.
result merge_by_tags(scratch_files& scratch, tagged_runs& runs, const std::string& working_file,
                     line_writer& out, const merge_watch& tell) {
  working_cursor working;
  const std::size_t buffer = merge_buffer(runs.memory, runs.fan_in);
  if (result failed = open_working(scratch, working_file, buffer, {}, 0, working); !failed.ok()) {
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

// The most that each of several parts of a merge buffers before it writes
// at its place in the output: the parts write to one file, which takes
// one write at a time, each the shorter for the larger the writes.
constexpr std::uint64_t kMostPlacedBuffer = std::uint64_t{1} << 20;

// Returns the write buffer of each part of a merge of `runs` in `parts`
// parts at once: an eighth of the memory's share of each, from
// kWriteBuffer to kMostPlacedBuffer; kWriteBuffer for one part alone.
std::size_t placed_buffer(const tagged_runs& runs, std::size_t parts) {
  return static_cast<std::size_t>(
      parts == 1
          ? kWriteBuffer
          : std::clamp<std::uint64_t>(runs.memory / (8 * parts), kWriteBuffer, kMostPlacedBuffer));
}

// Returns the memory of the read buffers of a merge of `runs` in `parts`
// parts at once: what is left beside the write buffers of the parts, of
// which the output's, handed on, takes kWriteBuffer.
std::uint64_t parts_memory(const tagged_runs& runs, std::size_t parts) {
  const std::uint64_t written = parts * placed_buffer(runs, parts) - kWriteBuffer;
  return runs.memory - std::min<std::uint64_t>(runs.memory, written);
}

// The most files that the parts of a merge read at once among them: twice
// what one merge reads at most, about as many as the split of the most
// partitions holds open, so that the joined files of 128 partitions, one
// of each, fit four parts at once.
constexpr std::size_t kMostPartsFiles = 2 * 256;

// Returns the most files that a merge of `runs` in `parts` parts at once
// takes, beside the sequence and the working rows of each part; 0 where a
// part would take fewer than kLeastSequenceFanIn files in all. The parts
// share kMostPartsFiles among them, and the sequence and the working rows
// of each come on top where the memory holds them.
std::size_t parts_fan_in(const tagged_runs& runs, std::size_t parts) {
  const std::size_t each =
      std::min(merge_fan_in(parts_memory(runs, parts) / parts), kMostPartsFiles / parts + 2);
  return each >= kLeastSequenceFanIn ? each - 2 : 0;
}

// The most files merged into one so that the rest fit in more parts at
// once, as a share of them: a few, whose rows cost little beside the rest.
constexpr std::size_t kFewShare = 8;

// Returns whether the files of `runs` come down to `most` by merging a few
// of them into one.
bool few_over(const tagged_runs& runs, std::size_t most) {
  const std::size_t files = runs.files.size();
  return most > 0 && files > most && files - most + 1 <= std::min(runs.fan_in, files / kFewShare);
}

// The parts of a merge, each on a thread of its own, each writing its rows
// straight to their place in the merge's output, which the bytes of the
// slices of the runs before it tell.
struct merge_parts_state {
  explicit merge_parts_state(std::size_t parts) : count(parts) {}

  std::size_t count;
  std::vector<std::unique_ptr<placed_lines>> outs;  // of each part
  std::vector<std::uint64_t> bytes;                 // that each part writes
  std::vector<std::unique_ptr<sequence_merge>> parts;
  std::vector<result> outcome;
  moved_rows moved{0};
  const merge_watch none;
};

// Returns the bytes that the last merge writes for the rows of `runs` in
// slices [first, end) of its cuts.
std::uint64_t part_bytes(const tagged_runs& runs, std::size_t first, std::size_t end) {
  std::uint64_t bytes = 0;
  for (std::size_t s = first; s < end; ++s) {
    bytes += runs.slice_bytes[s];
  }
  return bytes;
}

// Readies the parts of `m` to write to `out`, after what it holds, and
// opens the files of `runs` and `from` for each part at its first
// position, cut at the cuts of `runs` that split them alike.
result open_parts(scratch_files& scratch, const tagged_runs& runs, const joined_sources& from,
                  line_writer& out, const merge_watch& tell, merge_parts_state& m) {
  const std::size_t buffer =
      merge_buffer(parts_memory(runs, m.count), m.count * (runs.files.size() + 2));
  const std::size_t step = (runs.cuts.size() + 1) / m.count;
  std::uint64_t at = out.hand_on();
  for (std::size_t k = 0; k < m.count; ++k) {
    m.outs.push_back(std::make_unique<placed_lines>(out, at));
    m.outs.back()->size = placed_buffer(runs, m.count);
    if (m.count > 1) {
      at += m.bytes.emplace_back(part_bytes(runs, k * step, (k + 1) * step));
    }
    sequence_merge& part = *m.parts.emplace_back(
        std::make_unique<sequence_merge>(*m.outs[k], k == 0 ? tell : m.none, m.moved));
    if (k > 0) {
      part.first_cut = k * step - 1;
      part.first = runs.cuts[part.first_cut];
    }
    if (k + 1 < m.count) {
      part.end_cut = (k + 1) * step - 1;
      part.end = runs.cuts[part.end_cut];
    }
    if (result failed = open_sequence(scratch, runs, from, buffer, part); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// Once the parts of `m` are done, hands their failures to `out` and counts
// their rows as its own; a part that wrote other bytes than it was to
// write is a failure of `working`, the file its rows were read again from.
result close_parts(merge_parts_state& m, line_writer& out, const std::string& working) {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  bool placed = true;
  for (std::size_t k = 0; k < m.count; ++k) {
    (void)m.outs[k]->close();
    placed = placed && (m.count == 1 || m.outs[k]->written == m.bytes[k]);
    bytes += m.outs[k]->written;
    lines += m.outs[k]->lines;
  }
  if (out.failed()) {
    return out.status();
  }
  for (const result& done : m.outcome) {
    if (!done.ok()) {
      return done;
    }
  }
  if (!placed) {
    return spill_changed(working);
  }
  out.count_parts(bytes, lines);
  return out.status();
}

// What the last merge merges: the spill files of `runs`, led by the
// sequence of `from`.
struct merge_input {
  scratch_files& scratch;
  tagged_runs& runs;
  const joined_sources& from;
};

// Merges the files of `in.runs`, led by the sequence, in `count` parts at
// once (count divides the slices of the cuts), each on a thread of its
// own, straight to its place in `out`: one part on this thread.
result merge_parts(const merge_input& in, side_worker& worker, line_writer& out,
                   const merge_watch& tell, std::size_t count) {
  tagged_runs& runs = in.runs;
  merge_parts_state m(count);
  if (result failed = open_parts(in.scratch, runs, in.from, out, tell, m); !failed.ok()) {
    return failed;
  }
  m.outcome.assign(count, success());
  // Once the first part is done, told how far the others have come.
  worker.run_parts(
      static_cast<int>(count),
      [&](int k) {
        const auto part = static_cast<std::size_t>(k);
        m.outcome[part] = merge_by_sequence(*m.parts[part], runs);
      },
      [&] {
        if (tell) {
          tell(m.moved, 1);
        }
      });
  m.parts.clear();  // their files closed, their buffers given back
  return close_parts(m, out, in.from.working);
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
  // Parts but the first need to know where theirs start.
  const bool told = runs.slice_bytes.size() == slices;
  for (std::size_t k = 2; k <= slices && worker.shares() && told; ++k) {
    if (slices % k != 0 || static_cast<int>(k) > worker.threads() || parts_fan_in(runs, k) == 0) {
      continue;
    }
    most_parts = k;
    if (runs.files.size() <= parts_fan_in(runs, k) || few_over(runs, parts_fan_in(runs, k))) {
      count = k;
    }
  }
  const std::size_t once = runs.fan_in - 2;
  if (runs.files.size() > once && most_parts > 1) {
    count = most_parts;
  }
  const std::size_t most = count > 1 ? parts_fan_in(runs, count) : once;
  if (result failed = few_over(runs, most)
                          ? merge_last_files(scratch, runs, runs.files.size() - most + 1)
                          : merge_to_fit(scratch, runs, most, worker);
      !failed.ok()) {
    return failed;
  }
  // The files are closed before they are removed, which some systems
  // refuse to do with files still open.
  if (result failed = merge_parts({scratch, runs, from}, worker, out, tell, count); !failed.ok()) {
    return failed;
  }
  for (const std::string& done : runs.files) {
    remove_now(scratch, done);
  }
  return success();
}
