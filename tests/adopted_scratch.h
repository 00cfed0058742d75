#ifndef NATJOIN_TESTS_ADOPTED_SCRATCH_H_
#define NATJOIN_TESTS_ADOPTED_SCRATCH_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dir_handle.h"
#include "io/scratch.h"

// Lists file `name` of the run's working directory, which the test wrote,
// as a scratch file the run made, and notes who it is (when it is there).
inline void adopt(scratch_files& scratch, const std::string& name) {
  file_status status;
  std::error_code error = stat_name(scratch.dir, name, false, status);
  EXPECT_FALSE(error) << name << ": " << error.message();
  if (std::find(scratch.made.begin(), scratch.made.end(), name) == scratch.made.end()) {
    scratch.made.push_back(name);
  }
  if (status.kind != file_kind::missing) {
    scratch.ids[name] = id_of(status);
  }
}

// Returns the scratch files of a run in directory `path` that made the
// files `names` there, which the test wrote.
inline scratch_files adopted(const std::filesystem::path& path,
                             const std::vector<std::string>& names) {
  scratch_files scratch{open_dir(path), {}};
  for (const std::string& name : names) {
    adopt(scratch, name);
  }
  return scratch;
}

#endif  // NATJOIN_TESTS_ADOPTED_SCRATCH_H_
