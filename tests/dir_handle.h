#ifndef NATJOIN_TESTS_DIR_HANDLE_H_
#define NATJOIN_TESTS_DIR_HANDLE_H_

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"

// Returns an open handle of the directory at the absolute `path`.
inline directory open_dir(const std::filesystem::path& path) {
  directory dir;
  std::error_code error = open_directory(directory(), path, dir);
  EXPECT_FALSE(error) << path << ": " << error.message();
  return dir;
}

#endif  // NATJOIN_TESTS_DIR_HANDLE_H_
