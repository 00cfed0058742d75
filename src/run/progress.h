#ifndef NATJOIN_RUN_PROGRESS_H_
#define NATJOIN_RUN_PROGRESS_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "join/join_pass.h"

// One self-updating line on a terminal that shows how far the join passes of
// a run have come, e.g.
//   natjoin: pass 1/2 (B): 41%, 1.3M -> 3.2M rows, 1.4 GB of ~2.1 GB written
// It shows nothing in the first second of the run, redraws at most four
// times a second, and looks at the clock only every few thousand rows.
struct progress {
  std::ostream& err;
  int columns = 0;  // the terminal's width; 0 keeps the line off
  std::uint64_t (*now_ms)() = nullptr;
  std::uint64_t start_ms = 0;

  // The pass under way.
  int pass = 0;
  int passes = 0;
  std::string name{};
  std::uint64_t working_size = 0;  // bytes of the working result

  std::uint64_t look_at_rows = 0;  // rows read and written when the clock is next read
  std::uint64_t draw_at_ms = 0;    // the earliest time of the next drawing
  std::size_t shown = 0;           // characters of the line on the screen, 0 when none
};

// Returns a progress that writes to `err`, a terminal `columns` wide (0 when
// `err` is no terminal: nothing is ever written then), timed by `now_ms`.
progress start_progress(std::ostream& err, int columns, std::uint64_t (*now_ms)());

// Marks the start of pass `pass` of `passes`, which joins relation `name`
// with a working result of `working_size` bytes. Writes nothing.
void begin_pass(progress& p, int pass, int passes, const std::string& name,
                std::uint64_t working_size);

// Redraws the line with `counts` when the time has come.
void show_progress(progress& p, const pass_counts& counts);

// Erases the line, when one is shown.
void end_progress(progress& p);

// Returns the text of the line for `counts`, at most `p.columns` - 1
// characters of plain ASCII.
std::string progress_line(const progress& p, const pass_counts& counts);

// Returns `n` in at most four digits and a unit: "950", "12.3k", "3.2M", "1.1G".
std::string human_count(std::uint64_t n);

// Returns `bytes` in decimal units: "950 B", "12.3 kB", "1.4 GB".
std::string human_bytes(std::uint64_t bytes);

#endif  // NATJOIN_RUN_PROGRESS_H_
