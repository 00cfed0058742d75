#ifndef NATJOIN_RUN_PROGRESS_H_
#define NATJOIN_RUN_PROGRESS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "join/join_pass.h"

// One self-updating line on a terminal that shows how long the run has gone
// on and how far its join passes have come, e.g.
//   natjoin: 0:12 pass 1/2 (B): 41%, 1.3M -> 3.2M rows, 1.4 GB of ~2.1 GB written
//   natjoin: 1:05 pass 1/2 (B): joining the parts 41%, 1.3M -> 0 rows, 1.4 GB written
// It shows nothing in the first second of the run, then redraws each time
// it is told the counts and, when ticking, on a thread of its own as each
// second of the run begins, whatever the pass is doing; never more than four
// times a second, and never to show the text it already shows.
struct progress {
  std::ostream& err;
  int columns = 0;  // the terminal's width; 0 keeps the line off
  std::uint64_t (*now_ms)() = nullptr;
  std::uint64_t start_ms = 0;
  // The terminal's width as it is now, read before each drawing (null: it
  // stays `columns`); whether it shows UTF-8; told the width of the line on
  // the screen each time it changes, so that a signal can erase it; runs each
  // writing of the line apart from a signal's erasing (null: as it is).
  int (*columns_now)() = nullptr;
  bool utf8 = false;
  void (*shown_width)(std::size_t width) = nullptr;
  bool (*draw_apart)(const std::function<void()>& draw) = nullptr;
  // Whether a thread of its own redraws the line from the first pass on.
  bool ticking = false;

  // The pass under way, and the counts last told of it.
  int pass = 0;
  int passes = 0;
  std::string name{};
  std::uint64_t working_size = 0;  // bytes of the working result
  pass_counts counts{};

  std::uint64_t draw_at_ms = 0;  // the earliest time of the next drawing
  std::string shown_line{};      // the line on the screen, without blanks after it
  std::size_t shown = 0;         // columns of the line on the screen, 0 when none

  // Keeps the fields above, and the writing of the line, to one thread at a
  // time once the ticker runs.
  std::mutex lock{};
  std::thread ticker{};
  std::condition_variable wake{};
  bool stopping = false;

  ~progress();
};

// Returns a progress that writes to `err`, a terminal `columns` wide (0 when
// `err` is no terminal: nothing is ever written then), timed by `now_ms`.
progress start_progress(std::ostream& err, int columns, std::uint64_t (*now_ms)());

// Marks the start of pass `pass` of `passes`, which joins relation `name`
// with a working result of `working_size` bytes, and forgets the counts of
// the pass before. Writes nothing; starts the ticker of a ticking progress
// on a terminal, when it is not running yet.
void begin_pass(progress& p, int pass, int passes, const std::string& name,
                std::uint64_t working_size);

// Keeps `counts` as the pass's latest and redraws the line when the time
// has come.
void show_progress(progress& p, const pass_counts& counts);

// Redraws the line from the latest counts when the time has come and the
// text would change: what the ticker does each quarter second of the run.
void tick_progress(progress& p);

// Stops and waits for the ticker, then erases the line, when one is shown.
void end_progress(progress& p);

// Returns the text of the line for `counts` at time `now` of the progress's
// clock, at most `p.columns` - 1 columns wide: plain ASCII, but for the
// relation's name in UTF-8 when the terminal shows it. A percentage never
// reaches 100 before the pass ends.
std::string progress_line(const progress& p, const pass_counts& counts, std::uint64_t now);

// Returns the bytes a cross product will write, about, once its relation's
// rows are counted and some working rows read; 0 when unknown or not a cross
// product. Each joined row is a working row, ",", a relation row and a line
// end: each working row's bytes (line end included) come once per relation
// row, each relation row's and a "," once per working row, whose number is
// reckoned from the share of the working result read so far.
std::uint64_t cross_size(const progress& p, const pass_counts& counts);

// Returns the columns that `line`, plain ASCII or UTF-8, takes on a terminal:
// one for each character, two for each from U+1100 on (some of those are
// twice as wide, and a line must never be wider than counted).
std::size_t line_width(std::string_view line);

// Returns `n` in at most four digits and a unit: "950", "12.3k", "3.2M", "1.1G".
std::string human_count(std::uint64_t n);

// Returns `bytes` in decimal units: "950 B", "12.3 kB", "1.4 GB".
std::string human_bytes(std::uint64_t bytes);

// Returns the whole seconds of `ms` as minutes and seconds, with the hours
// before them from an hour on: "0:07", "12:05", "1:02:03".
std::string human_time(std::uint64_t ms);

#endif  // NATJOIN_RUN_PROGRESS_H_
