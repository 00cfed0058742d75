#ifndef NATJOIN_TESTS_SUPPORT_FILES_H_
#define NATJOIN_TESTS_SUPPORT_FILES_H_

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// A directory's entries by path relative to it: a regular file maps to its
// bytes, a directory to "" under its name with a "/" appended, anything else
// (a link, a FIFO) to kSpecialEntry.
using file_tree = std::map<std::string, std::string>;
inline constexpr const char* kSpecialEntry = "<not a regular file>";

// Returns the bytes of the file at `path`; throws when it cannot be read.
std::string read_file(const fs::path& path);

// Writes `content` to `path`, replacing any file there; throws on failure.
void write_file(const fs::path& path, const std::string& content);

// Returns `text` with each line feed written as the platform's line end, as
// natjoin writes the lines of its files and messages ("\r\n" on Windows).
std::string native_lines(std::string_view text);

// Returns the sorted names (UTF-8) of the entries in `dir` (not below it).
std::vector<std::string> list_dir(const fs::path& dir);

// Returns every entry in and below `dir`, names in UTF-8. Follows no link.
file_tree read_tree(const fs::path& dir);

// Makes the entries of `tree` in `dir`: names ending in "/" as directories,
// the others as files with their bytes (parent directories as needed).
void write_tree(const fs::path& dir, const file_tree& tree);

#endif  // NATJOIN_TESTS_SUPPORT_FILES_H_
