#ifndef NATJOIN_FORMATS_SCRATCH_NAMES_H_
#define NATJOIN_FORMATS_SCRATCH_NAMES_H_

#include <set>
#include <string>
#include <string_view>

#include "formats/relation_list.h"
#include "io/result.h"

// The scratch files of a run, all in the working directory: one per relation
// slot (its name + ".txt", or ".txt" for a slot past the names), the working
// result "result.txt" and the pass file "res.txt".
inline constexpr std::string_view kResultFile = "result.txt";
inline constexpr std::string_view kPassFile = "res.txt";

// Returns the scratch file name of a slot: its relation name + ".txt", or
// ".txt" for a slot past the names.
std::string slot_file(const relation_list& list, int slot);

// Returns every name a run over `list` may give a scratch file.
std::set<std::string> scratch_names(const relation_list& list);

// Rewrites each relation name of `list` as the UTF-8 text of its bytes (on
// Windows, bytes that are not UTF-8 are read in the system's ANSI code
// page), so that its scratch file gets the name the user meant. Returns a
// failure for the first name that has no such reading; the names before it
// are rewritten then, the others untouched.
result read_names_as_text(relation_list& list);

// Returns the first name natjoin refuses, if any: one whose scratch file
// would not be a plain file name in the working directory (the name holds
// "/" or a NUL byte; on Windows also "\", ":", "*", "?", "\"", "<", ">", "|",
// a control character, or a device name such as "CON"), one listed twice,
// and one whose scratch file would be "result.txt" or "res.txt". Where the
// file system ignores letter case (Windows), names are compared without it.
result check_relation_names(const relation_list& list);

#endif  // NATJOIN_FORMATS_SCRATCH_NAMES_H_
