#ifndef NATJOIN_RUN_OUTPUT_H_
#define NATJOIN_RUN_OUTPUT_H_

#include <functional>
#include <memory>

#include "io/line_writer.h"
#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Writes the output file: every line of the input, each ended by a line feed
// (a last line without one gets one, and one more empty line follows when
// the input ends with a line feed), an empty line, then every line of
// "result.txt" the same way. Relative paths are taken in `scratch.dir`.
//
// A regular file (new, or replaced; through a symlink, its target, the link
// left as it is) is written under a temporary name beside it, with its final
// mode (the replaced file's, else 0666 less the umask), flushed to the disk,
// renamed over the output once complete, and the rename flushed too: a
// failed run leaves any earlier file there as it was. An existing FIFO or
// character device is written in place, as a stream.
result write_output(const user_file& input, const user_file& output, const scratch_files& scratch);

// A regular output file whose first part (the input and the empty line after
// it), which does not depend on the join, is being written on a second
// thread under its temporary name while the join passes run (for a small
// input, it is written at once). Going out of
// scope unfinished, it waits for that thread and removes the file.
struct early_output {
  early_output();
  ~early_output();
  early_output(const early_output&) = delete;
  early_output& operator=(const early_output&) = delete;

  struct state;
  std::unique_ptr<state> started;  // empty when nothing was started
};

// Starts the first part of a regular output file (new or replaced) in
// `early`, as write_output() would write it: on a second thread, or at once
// for an input below a megabyte. Starts nothing for a FIFO or a
// device, or when the temporary file cannot be made; reports nothing: a
// failure is left for finish_output() to meet. Touches no scratch file.
void start_output(const user_file& input, const user_file& output, const scratch_files& scratch,
                  early_output& early);

// Waits for the first part of `early` and returns the writer of its file,
// for the last join pass to write the working result into right after it
// (its header line, its rows and the empty line after them); finish_output()
// then ends the file without copying "result.txt". Returns nullptr when
// nothing was started or the first part failed: the file is then given up,
// and finish_output() writes the whole file from "result.txt".
line_writer* output_rows_writer(early_output& early);

// Writes the output file as write_output() does, with the same result and
// failures, going on from the first part that `early` holds where it was
// written; a first part that failed is given up and the whole file written
// again. `early` is finished after. Once all of a large file is written,
// runs `meanwhile` (when given) on this thread while another flushes the
// file to the disk; `meanwhile` must leave the file alone.
result finish_output(const user_file& input, const user_file& output, const scratch_files& scratch,
                     early_output& early, const std::function<void()>& meanwhile = {});

#endif  // NATJOIN_RUN_OUTPUT_H_
