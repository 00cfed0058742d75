#ifndef NATJOIN_IO_SCRATCH_H_
#define NATJOIN_IO_SCRATCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "io/result.h"
#include "platform/files.h"

// The scratch files one run has made in its working directory, which is
// held open: every scratch file is named relative to it, so a run whose
// directory is moved goes on in the moved directory. A run only ever writes,
// reads back or removes files it made.
struct scratch_files {
  directory dir;
  // File names this run created and that are still there, in creation order.
  std::vector<std::string> made;
};

// The mode of every scratch file: readable and writable by its owner only.
inline constexpr unsigned kScratchMode = 0600;

// Returns whether this run made scratch file `name` and it is still there.
bool made_by_run(const scratch_files& scratch, std::string_view name);

// Opens scratch file `name` in `out` for writing. A file this run made before
// is truncated; any other file or directory of that name is left untouched
// and reported as a failure that says how to get past it. A new file is
// created with kScratchMode.
result create_scratch(scratch_files& scratch, const std::string& name, line_writer& out);

// Creates a spill file in `out`: a new scratch file under a fresh name that
// is no other file's and never ends in ".txt", so that it can meet neither a
// relation's scratch file nor a file of the user's. Sets `name` to it.
result create_spill(scratch_files& scratch, line_writer& out, std::string& name);

// Removes scratch file `name`, which this run made, at once. A file that
// cannot be removed stays listed, for the final clean-up to try and report.
void remove_now(scratch_files& scratch, const std::string& name);

// Returns the size in bytes of scratch file `name`, 0 when it cannot be told.
std::uint64_t scratch_size(const scratch_files& scratch, const std::string& name);

// Opens scratch file `name` in `in` for reading raw.
result open_scratch(const scratch_files& scratch, const std::string& name, line_reader& in);

// Makes scratch file `to` a second name (a hard link) of scratch file
// `from`, which this run made, and sets `linked`. Where the file system
// cannot link, makes nothing and leaves `linked` false; a name already taken
// is a failure, as in create_scratch.
result link_scratch(scratch_files& scratch, const std::string& from, const std::string& to,
                    bool& linked);

// Renames scratch file `from` over scratch file `to`, both made by this run.
result move_scratch(scratch_files& scratch, const std::string& from, const std::string& to);

// Removes every file this run made, once each: those named in `first`, in
// that order, then the rest in the order they were made. Returns the
// system's error text for each removal that failed; `scratch.made` is empty
// afterwards.
std::vector<std::string> remove_scratch(scratch_files& scratch,
                                        const std::vector<std::string_view>& first);

#endif  // NATJOIN_IO_SCRATCH_H_
