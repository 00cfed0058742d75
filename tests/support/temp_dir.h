#ifndef NATJOIN_TESTS_SUPPORT_TEMP_DIR_H_
#define NATJOIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>

// A fresh, empty directory under the system's temporary directory ($TMPDIR
// on POSIX). The destructor removes it with everything in it, giving back
// any write access a test took away first.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::filesystem::path path;
};

#endif  // NATJOIN_TESTS_SUPPORT_TEMP_DIR_H_
