#ifndef NATJOIN_PLATFORM_STREAMS_H_
#define NATJOIN_PLATFORM_STREAMS_H_

#include <cstdio>
#include <filesystem>
#include <system_error>

// How open_stream opens a file.
enum class stream_mode {
  read,       // an existing file, for reading
  write,      // created, or truncated when it exists
  write_new,  // created; an existing file or directory of that name stays untouched
};

// Opens `path` as a binary C stream. Returns nullptr and sets errno on
// failure (EEXIST when write_new finds the name taken).
std::FILE* open_stream(const std::filesystem::path& path, stream_mode mode);

// Renames file `from` to `to`, replacing a file `to` that exists. Returns the
// system's error, empty on success. Neither file may be open.
std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Removes file `path`. Returns the system's error (whose message() is the
// system's text), empty on success. The file may not be open.
std::error_code remove_file(const std::filesystem::path& path);

#endif  // NATJOIN_PLATFORM_STREAMS_H_
