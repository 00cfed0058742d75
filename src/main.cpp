// natjoin: joins the relations of one input file, left to right, on their
// equally named columns, and writes the input and the joined relation to an
// output file.

#include <iostream>

#include "io/shown_text.h"
#include "platform/arguments.h"
#include "platform/console_text.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/pause.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/terminal.h"
#include "platform/wildcard.h"
#include "run/run.h"

int main(int argc, char** argv) {
  keep_freed_memory();
  show_utf8_on_console();
  ignore_write_signals();
  remove_made_files_on_interrupt();
  command_line cmd = expand_wildcards(program_arguments(argc, argv));
  directory dir;
  if (std::error_code error = open_working_directory(dir)) {
    std::cerr << shown_text("natjoin: cannot open the working directory: " + error.message())
              << std::endl;
    return kFailed;
  }
  console con{standard_output(),        std::cerr,    pause_for_key,
              error_terminal_columns(), monotonic_ms, error_terminal_columns,
              error_terminal_utf8()};
  int status = run(cmd, std::move(dir), con);
  // A line that never reached standard output is a failure, however the run went.
  if (std::error_code error = finish_standard_output()) {
    std::cerr << shown_text("natjoin: write error: " + error.message()) << std::endl;
    return status == kSuccess ? kFailed : status;
  }
  return status;
}
