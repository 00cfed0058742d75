#include "join/chunk_rounds.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The tasks of a pass: each chunk of each partition that has working rows,
// partition by partition, chunks in order, their working rows tagged
// `tag_width` digits wide.
std::vector<std::unique_ptr<chunk_task>> chunk_tasks(const std::vector<relation_part>& relation,
                                                     const std::vector<working_part>& working,
                                                     const tagged_runs& joined) {
  std::vector<std::unique_ptr<chunk_task>> tasks;
  for (std::size_t p = 0; p < relation.size(); ++p) {
    if (working[p].rows == 0) {
      continue;
    }
    for (std::size_t k = 0; k < relation[p].chunks.size(); ++k) {
      tasks.push_back(std::make_unique<chunk_task>());
      tasks.back()->part = p;
      tasks.back()->tag_width = joined.tag_width;
      tasks.back()->cuts = joined.cuts;
      tasks.back()->relation = relation[p].name;
      tasks.back()->chunk = range_of_chunk(relation[p], k);
    }
  }
  return tasks;
}

// Makes the spill files of tasks [first, end) of `tasks` that are not open.
result create_joined(scratch_files& scratch, std::vector<std::unique_ptr<chunk_task>>& tasks,
                     std::size_t first, std::size_t end) {
  for (std::size_t k = first; k < end && k < tasks.size(); ++k) {
    if (tasks[k]->out.is_open()) {
      continue;
    }
    if (result failed = create_spill(scratch, tasks[k]->out, tasks[k]->joined); !failed.ok()) {
      return failed;
    }
  }
  return success();
}

// The tasks of a round for each thread that joins them: within a round,
// each thread takes the next task that none has taken, so that a thread
// slowed down keeps the others waiting for one task at most.
constexpr std::size_t kRoundTasks = 4;

// The tasks of a pass, joined a round at a time, and what the rounds share.
struct chunk_rounds {
  parts_pass& parts;
  const chunk_sides& sides;
  std::vector<std::unique_ptr<chunk_task>> tasks;
  // One index for each thread, built again for each task, so that the
  // memory each keeps is only ever held once.
  std::vector<std::optional<relation_index>> lanes;
  std::size_t round = 1;              // tasks in a round
  std::vector<std::size_t> finished;  // partitions whose files wait to be removed
  result created = success();         // the joined files of the next round
};

// On this thread, once each task of [first, end) of `r` has opened the
// files it reads, while the others still join theirs: removes the files
// of the partitions in r.finished and makes the joined files of the round
// after.
void tidy_between(chunk_rounds& r, std::size_t first, std::size_t end) {
  for (std::size_t k = first; k < end; ++k) {
    while (!r.tasks[k]->opened.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
  }
  const std::vector<relation_part>& relation = r.sides.relation;
  for (std::size_t p : r.finished) {
    remove_part(r.parts.scratch, relation[p], r.sides.working[p]);
  }
  r.created = create_joined(r.parts.scratch, r.tasks, end, end + r.round);
}

// Joins tasks [first, end) of `r` on the threads of `worker`, each taking
// the next that none has taken; then, on this thread, tidies between them
// and the next round.
void run_round(chunk_rounds& r, side_worker& worker, std::size_t first, std::size_t end,
               const step_watch& tell) {
  std::atomic<std::size_t> next{first};
  const std::size_t threads = std::min(r.lanes.size(), end - first);
  for (std::size_t lane = 0; lane < threads; ++lane) {
    if (!r.lanes[lane]) {
      r.lanes[lane].emplace();
    }
  }
  worker.run_parts(
      static_cast<int>(threads),
      [&](int lane) {
        relation_index& index = *r.lanes[static_cast<std::size_t>(lane)];
        for (std::size_t k = next++; k < end; k = next++) {
          chunk_task& task = *r.tasks[k];
          task.outcome = join_chunk(r.parts.scratch, r.parts.keys, r.sides.working[task.part].name,
                                    index, task);
        }
        if (lane == 0) {
          tidy_between(r, first, end);
        }
      },
      [&] { tell(pass_step::joining_parts, first, r.tasks.size()); });
}

}  // namespace

result join_chunks(parts_pass& parts, side_worker& worker, int threads, const chunk_sides& sides,
                   const step_watch& tell) {
  const auto lanes = static_cast<std::size_t>(threads);
  chunk_rounds r{parts,
                 sides,
                 chunk_tasks(sides.relation, sides.working, parts.joined),
                 std::vector<std::optional<relation_index>>(lanes),
                 kRoundTasks * lanes,
                 {},
                 success()};
  r.created = create_joined(parts.scratch, r.tasks, 0, r.round);
  const std::size_t count = r.tasks.size();
  for (std::size_t t = 0; t < count && r.created.ok(); t += r.round) {
    const std::size_t end = std::min(count, t + r.round);
    run_round(r, worker, t, end, tell);
    r.finished.clear();
    for (std::size_t k = t; k < end; ++k) {
      if (!r.tasks[k]->outcome.ok()) {
        return r.tasks[k]->outcome;
      }
    }
    for (std::size_t k = t; k < end; ++k) {
      const std::size_t p = r.tasks[k]->part;
      if (k + 1 == count || r.tasks[k + 1]->part != p) {
        r.finished.push_back(p);
      }
      if (result failed = add_joined(parts.scratch, parts.joined, *r.tasks[k], r.lanes);
          !failed.ok()) {
        return failed;
      }
    }
    tell(pass_step::joining_parts, end, count);
  }
  if (!r.created.ok()) {
    return r.created;
  }
  for (std::size_t p = 0; p < sides.relation.size(); ++p) {
    remove_part(parts.scratch, sides.relation[p], sides.working[p]);
  }
  return success();
}
