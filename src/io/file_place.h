#ifndef NATJOIN_IO_FILE_PLACE_H_
#define NATJOIN_IO_FILE_PLACE_H_

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"

// Where a path leads: the directory that holds its last name, held open,
// and that name in it.
struct file_place {
  directory dir;
  std::string name;
};

// Sets `place` to the directory and name of `path` (relative to `base`
// unless absolute) as written, following no link in its last name. An
// empty path is a no_such_file_or_directory failure, and a path that ends
// in a directory name ("dir/", ".", "..") an is_a_directory failure.
std::error_code place_of(const directory& base, const file_path& path, file_place& place);

// Sets `place` to where `path` finally leads once each symlink in its last
// name, and in the names those point to, is followed: the place of a name
// that is not a symlink (it may not exist yet). Touches nothing.
std::error_code final_place_of(const directory& base, const file_path& path, file_place& place);

// Returns whether `a` and `b` are handles of one directory.
bool same_directory(const directory& a, const directory& b);

// Returns how a file of kind `kind` is described in messages: "a FIFO",
// "a directory", "a character device" and so on.
std::string kind_text(file_kind kind);

#endif  // NATJOIN_IO_FILE_PLACE_H_
