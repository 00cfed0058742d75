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

// The most files merged into one so that the rest fit in more parts at
// once, as a share of them: a few, whose rows cost little beside the rest.
constexpr std::size_t kFewShare = 8;

// Returns whether the files of `runs` come down to `most` by merging a few
// of them into one.
bool few_over(const tagged_runs& runs, std::size_t most) {
  const std::size_t files = runs.files.size();
  return most > 0 && files > most && files - most + 1 <= std::min(runs.fan_in, files / kFewShare);
}

// The parts of a merge, each on a thread of its own: the first writes to
// the merge's output, each other one to a spill file of its own, then
// appended to it in order.
struct merge_parts_state {
  explicit merge_parts_state(std::size_t parts) : count(parts), outs(parts), files(parts) {}

  std::size_t count;
  std::vector<line_writer> outs;  // of each part but the first
  std::vector<std::string> files;
  std::vector<std::unique_ptr<sequence_merge>> parts;
  std::vector<result> outcome;
  moved_rows moved{0};
  const merge_watch none;
};

// Makes the spill files of the parts of `m` but the first, whose rows go
// to `out`, and opens the files of `runs` and `from` for each part at its
// first position, cut at the cuts of `runs` that split them alike.
result open_parts(scratch_files& scratch, const tagged_runs& runs, const joined_sources& from,
                  line_writer& out, const merge_watch& tell, merge_parts_state& m) {
  for (std::size_t k = 1; k < m.count; ++k) {
    if (result failed = create_spill(scratch, m.outs[k], m.files[k]); !failed.ok()) {
      return failed;
    }
  }
  const std::size_t buffer =
      merge_buffer(parts_memory(runs, m.count), m.count * (runs.files.size() + 2));
  const std::size_t step = (runs.cuts.size() + 1) / m.count;
  for (std::size_t k = 0; k < m.count; ++k) {
    sequence_merge& part = *m.parts.emplace_back(std::make_unique<sequence_merge>(
        k == 0 ? out : m.outs[k], k == 0 ? tell : m.none, m.moved));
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

// Appends the spill files of the parts of `m` but the first to `out`, in
// order, and removes each.
result append_parts(scratch_files& scratch, merge_parts_state& m, line_writer& out) {
  for (std::size_t k = 1; k < m.count; ++k) {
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

// What the last merge merges: the spill files of `runs`, led by the
// sequence of `from`.
struct merge_input {
  scratch_files& scratch;
  tagged_runs& runs;
  const joined_sources& from;
};

// Merges the files of `in.runs`, led by the sequence, in `count` parts at
// once (count divides the slices of the cuts): the first part into `out`
// on this thread, each other one beside it into a spill file, then
// appended to `out`.
result merge_parts(const merge_input& in, side_worker& worker, line_writer& out,
                   const merge_watch& tell, std::size_t count) {
  scratch_files& scratch = in.scratch;
  tagged_runs& runs = in.runs;
  const joined_sources& from = in.from;
  merge_parts_state m(count);
  if (result failed = open_parts(scratch, runs, from, out, tell, m); !failed.ok()) {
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
  for (const result& done : m.outcome) {
    if (!done.ok()) {
      return done;
    }
  }
  m.parts.clear();  // their files closed, their buffers given back
  return append_parts(scratch, m, out);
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
                          : merge_to_fit(scratch, runs, most);
      !failed.ok()) {
    return failed;
  }
  result merged = success();
  if (count > 1) {
    merged = merge_parts({scratch, runs, from}, worker, out, tell, count);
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
