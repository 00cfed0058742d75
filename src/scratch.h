#ifndef NATJOIN_SCRATCH_H_
#define NATJOIN_SCRATCH_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "formats/line_writer.h"

// The scratch files of one run: the relation files (name + ".txt"), the
// working result "result.txt" and the pass file "res.txt", all in the working
// directory. A run only ever writes, reads back or removes files it made.
struct scratch_files {
  std::filesystem::path dir;
  // File names this run created and that are still there, in creation order.
  std::vector<std::string> made;
};

inline constexpr std::string_view kResultFile = "result.txt";
inline constexpr std::string_view kPassFile = "res.txt";

// Returns the path of scratch file `name`.
std::filesystem::path scratch_path(const scratch_files& scratch, std::string_view name);

// Returns whether this run made scratch file `name` and it is still there.
bool made_by_run(const scratch_files& scratch, std::string_view name);

// Opens scratch file `name` in `out` for writing. A file this run made before
// is truncated; any other file or directory of that name is left untouched
// and reported as a failure.
[[nodiscard]] outcome create_scratch(scratch_files& scratch, const std::string& name,
                                     line_writer& out);

// Makes scratch file `to` a second name (a hard link) of scratch file
// `from`, which this run made, and sets `linked`. Where the file system
// cannot link, makes nothing and leaves `linked` false; a name already taken
// is a failure, as in create_scratch.
[[nodiscard]] outcome link_scratch(scratch_files& scratch, const std::string& from,
                                   const std::string& to, bool& linked);

// Renames scratch file `from` over scratch file `to`, both made by this run.
[[nodiscard]] outcome move_scratch(scratch_files& scratch, const std::string& from,
                                   const std::string& to);

// Removes every file this run made, once each: "res.txt", then "result.txt",
// then the rest in the order they were made. Returns the system's error text
// for each removal that failed; `scratch.made` is empty afterwards.
std::vector<std::string> remove_scratch(scratch_files& scratch);

#endif  // NATJOIN_SCRATCH_H_
