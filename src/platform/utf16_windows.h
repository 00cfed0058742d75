#ifndef NATJOIN_PLATFORM_UTF16_WINDOWS_H_
#define NATJOIN_PLATFORM_UTF16_WINDOWS_H_

// Helpers of the Windows implementation files only: the conversions between
// natjoin's UTF-8 and the UTF-16 of the Windows API.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// Returns `text`, UTF-8, as UTF-16; invalid bytes become U+FFFD.
std::wstring to_utf16(std::string_view text);

// Returns `text`, UTF-16, as UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// Returns the full path of `path` with "." and ".." taken out; `path` as it
// is when the system cannot tell.
std::wstring full_path(const std::wstring& path);

// Returns the path to hand to the Windows API for `path`: as it is when
// short, else made absolute with the "\\?\" prefix that lifts the limit of
// 260 characters.
std::wstring api_path(const std::filesystem::path& path);

// Returns the full path, for the Windows API, of file `name` (UTF-8) in the
// open directory `dir` (defined with the files layer).
std::wstring path_in_directory(const directory& dir, const std::string& name);

// Returns the full paths, for the Windows API, of the files `names` (UTF-8,
// each relative) in the open directory `dir`, whose path is asked of the
// system once for them all; none when that path cannot be told.
std::vector<std::wstring> paths_in_directory(const directory& dir,
                                             const std::vector<std::string>& names);

#endif  // NATJOIN_PLATFORM_UTF16_WINDOWS_H_
