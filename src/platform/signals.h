#ifndef NATJOIN_PLATFORM_SIGNALS_H_
#define NATJOIN_PLATFORM_SIGNALS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

// Makes a write past the file-size limit, or into a pipe nobody reads, fail
// as a write error (the failing call sets errno) instead of ending the process.
void ignore_write_signals();

// From now on an interrupting signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// removes the files recorded below and then ends the process by that same
// signal, so the caller sees the status it would have seen anyway. A signal
// that was ignored when the process started stays ignored.
void remove_made_files_on_interrupt();

// While a guard lives, the interrupting signals wait and arrive when the last
// guard ends, so that a file and the record of it change together.
struct interrupt_guard {
  interrupt_guard();
  ~interrupt_guard();
  interrupt_guard(const interrupt_guard&) = delete;
  interrupt_guard& operator=(const interrupt_guard&) = delete;
};

// Starts `work` on a thread of its own that never takes an interrupting
// signal: interruptions go to the threads that keep the records below. The
// work must not change those records.
std::thread start_worker(std::function<void()> work);

// Records the scratch files that an interruption removes, in this order:
// `names`, each a path relative to the open directory `dir` (which the
// record keeps a handle of its own to), a file's or, ending in "/", an empty
// directory's. Each is removed only while it is still the file that `ids`
// gives at its place: another program's file under the name stays.
// Replaces the earlier record; touches no file. The handler needs no
// allocation: the record is built here.
void record_scratch_files(const directory& dir, const std::vector<std::string>& names,
                          const std::vector<file_id>& ids);

// Records the temporary output file that an interruption removes: `name` in
// the open directory `dir`, or none when `name` is empty. Replaces the
// earlier record, as record_scratch_files() does.
void record_temporary_output(const directory& dir, const std::string& name);

// Records that standard error shows a line of `width` columns that the
// cursor stands at the end of (0: none); an interruption first erases it
// (a carriage return, blanks, a carriage return), so that the shell's prompt
// does not land after it.
void record_error_line(std::size_t width);

// Runs `draw`, which writes that line to standard error and records its
// width, on any thread, apart from an interruption: one that comes meanwhile
// erases the line only once `draw` has returned, and once one has erased it,
// returns false without running `draw`. Returns true when `draw` ran.
bool draw_error_line(const std::function<void()>& draw);

#endif  // NATJOIN_PLATFORM_SIGNALS_H_
