/*
 * Opens, renames and removes files through the C library, reporting a failed rename or removal as
 * errno in the generic category.
 */
#include "platform/streams.h"

#include <cerrno>

std::FILE* open_stream(const std::filesystem::path& path, stream_mode mode) {
  // The "x" in "wbx" makes checking for the name and creating the file one step.
  const char* how = mode == stream_mode::read ? "rb" : mode == stream_mode::write ? "wb" : "wbx";
  return std::fopen(path.c_str(), how);
}

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  errno = 0;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  errno = 0;
  if (std::remove(path.c_str()) != 0) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}
