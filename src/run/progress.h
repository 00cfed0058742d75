#ifndef NATJOIN_RUN_PROGRESS_H_
#define NATJOIN_RUN_PROGRESS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "join/join_pass.h"

// One self-updating line on a terminal that shows how far the join passes of
// a run have come, e.g.
//   natjoin: pass 1/2 (B): 41%, 1.3M -> 3.2M rows, 1.4 GB of ~2.1 GB written
//   natjoin: pass 1/2 (B): joining the parts 41%, 1.3M -> 0 rows, 1.4 GB written
// It shows nothing in the first second of the run, then redraws each time
// it is told the counts, at most four times a second.
struct progress {
  std::ostream& err;
  int columns = 0;  // the terminal's width; 0 keeps the line off
  std::uint64_t (*now_ms)() = nullptr;
  std::uint64_t start_ms = 0;
  // The terminal's width as it is now, read before each drawing (null: it
  // stays `columns`); whether it shows UTF-8; told the width of the line on
  // the screen each time it changes, so that a signal can erase it.
  int (*columns_now)() = nullptr;
  bool utf8 = false;
  void (*shown_width)(std::size_t width) = nullptr;

  // The pass under way.
  int pass = 0;
  int passes = 0;
  std::string name{};
  std::uint64_t working_size = 0;  // bytes of the working result

  std::uint64_t draw_at_ms = 0;  // the earliest time of the next drawing
  std::size_t shown = 0;         // columns of the line on the screen, 0 when none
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
// columns wide: plain ASCII, but for the relation's name in UTF-8 when the
// terminal shows it. A percentage never reaches 100 before the pass ends.
std::string progress_line(const progress& p, const pass_counts& counts);

// Returns the columns that `line`, plain ASCII or UTF-8, takes on a terminal:
// one for each character, two for each from U+1100 on (some of those are
// twice as wide, and a line must never be wider than counted).
std::size_t line_width(std::string_view line);

// Returns `n` in at most four digits and a unit: "950", "12.3k", "3.2M", "1.1G".
std::string human_count(std::uint64_t n);

// Returns `bytes` in decimal units: "950 B", "12.3 kB", "1.4 GB".
std::string human_bytes(std::uint64_t bytes);

#endif  // NATJOIN_RUN_PROGRESS_H_
