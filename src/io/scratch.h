#ifndef NATJOIN_IO_SCRATCH_H_
#define NATJOIN_IO_SCRATCH_H_

#include <cstdint>
#include <map>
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
// reads back or removes files it made. Spill files live in a folder of their
// own in it, made when the first one is and removed with the last one.
struct scratch_files {
  directory dir;
  // Names this run created and that are still there, in creation order, as
  // paths relative to `dir`: the spill folder's ends in "/".
  std::vector<std::string> made;
  // Who each file named in `made` is, from the moment it was made: a file
  // found under one of these names that is another is not the run's, and
  // the run neither reads, renames, replaces nor removes it.
  std::map<std::string, file_id, std::less<>> ids{};
  // A hold on each file named in `made` but the spill files, at most
  // kMostHolds of them, so that a run elsewhere can tell that they are this
  // live run's (see held_by_live_run).
  std::map<file_id, file_hold> holds{};
  // The scratch names where another program's file stood in place of the
  // run's own when the run came to remove it, in the order found.
  std::vector<std::string> replaced{};
  // The spill folder, open, and its name in `dir`; empty while there is none.
  directory spill_dir{};
  std::string spill_folder{};
  // The spill files there are now, and the most there ever were at once.
  std::size_t spill_files = 0;
  std::size_t most_spill_files = 0;
};

// The mode of every scratch file: readable and writable by its owner only.
inline constexpr unsigned kScratchMode = 0600;

// The most scratch files a run holds at once: each hold keeps a handle open,
// and a list of many relations must not use up the handles the run needs.
inline constexpr std::size_t kMostHolds = 64;

// Returns whether this run made scratch file `name` and it is still there.
bool made_by_run(const scratch_files& scratch, std::string_view name);

// Opens scratch file `name` in `out` for writing. A file this run made before
// is replaced by a new, empty one; any other file or directory of that name
// is left untouched and reported as a failure that says how to get past it.
// A new file is created with kScratchMode.
result create_scratch(scratch_files& scratch, const std::string& name, line_writer& out);

// Creates a spill file in `out`: a new file under a fresh name in the run's
// spill folder, a new folder under a fresh name that is no other file's and
// never ends in ".txt" (made here when the run has none), open to its owner
// only. Sets `name` to the file's path relative to the working directory.
result create_spill(scratch_files& scratch, line_writer& out, std::string& name);

// Returns `failed`, but a failure of a spill file told as one: the spill
// files are gone once the run has ended, so it names the working directory.
result as_spill_failure(result failed);

// Removes scratch file `name`, which this run made, at once; the spill
// folder too once its last spill file is gone. A file that cannot be
// removed stays listed, for the final clean-up to try and report. Where
// `let_go` is given, the run's hold on the file, when the removal ends it,
// is moved there instead of closed: the system lets go of a file's cached
// pages as its last handle closes, which the caller may do elsewhere.
void remove_now(scratch_files& scratch, const std::string& name,
                std::vector<file_hold>* let_go = nullptr);

// Returns the size in bytes of scratch file `name`, 0 when it cannot be told
// or another file has taken its name.
std::uint64_t scratch_size(const scratch_files& scratch, const std::string& name);

// Opens scratch file `name` in `in` for reading raw; a failure, with `in`
// closed, when the file there is not the one this run made.
result open_scratch(const scratch_files& scratch, const std::string& name, line_reader& in);

// Returns the failure that another program replaced scratch file `name`.
result replaced_failure(const std::string& name);

// Makes scratch file `to` a second name (a hard link) of scratch file
// `from`, which this run made, and sets `linked`. Where the file system
// cannot link, makes nothing and leaves `linked` false; a name already taken
// is a failure, as in create_scratch.
result link_scratch(scratch_files& scratch, const std::string& from, const std::string& to,
                    bool& linked);

// Renames scratch file `from`, made by this run, to `to`. A `to` that this
// run made is removed first, and from then on is no longer the run's: the
// rename never replaces a file, so one that another process made in between
// stays untouched and is reported as in create_scratch.
result move_scratch(scratch_files& scratch, const std::string& from, const std::string& to);

// A scratch file that could not be removed, and the system's text for why.
struct removal_error {
  std::string name;
  std::string text;
};

// Removes every file this run made, once each: those named in `first`, in
// that order, then the rest in the order they were made, the spill folder
// last. A file that another program put in place of the run's stays, and
// its name joins `scratch.replaced`. Returns each removal that failed;
// `scratch.made` is empty afterwards.
std::vector<removal_error> remove_scratch(scratch_files& scratch,
                                          const std::vector<std::string_view>& first);

// Returns the failure that scratch files `taken` (at least one) are names
// another file already has, listing them all.
result taken_failure(const std::vector<std::string>& taken);

// Returns whether file `name` of directory `dir`, not this run's working
// directory, is a scratch file of a live natjoin run working there. Touches
// nothing.
bool held_by_live_run(const directory& dir, const std::string& name);

// Takes the lock that keeps two runs out of one working directory `dir`
// into `lock`, held while it lives; a failure when another run holds it.
// Makes no file.
result lock_working_directory(const directory& dir, directory_lock& lock);

// What runs that did not end left in a directory (a kill -9, a power loss):
// spill folders and temporary files under natjoin's own kind of name that
// no live process holds, a folder only while it holds nothing but files
// under that kind of name, and the bytes they take, all of a folder's files
// counted.
struct leftovers {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
};

// Returns the leftovers in directory `dir`; only where the caller holds the
// lock of `dir` is no spill folder among them a live run's. Touches nothing.
leftovers find_leftovers(const directory& dir);

#endif  // NATJOIN_IO_SCRATCH_H_
