// Installs the build into a fresh prefix with "cmake --install" and runs the
// installed binary.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

namespace {

// Returns the paths of the files under `dir`, relative to it, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) {
      files.push_back(fs::relative(entry.path(), dir).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Install, PutsTheToolInBinAndTheManPageInMan1) {
  temp_dir prefix;
  temp_dir work;
  run_result install = run_program(
      NATJOIN_CMAKE, work.path, {"--install", NATJOIN_BUILD_DIR, "--prefix", prefix.path.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(files_under(prefix.path),
            (std::vector<std::string>{"bin/natjoin", "share/man/man1/natjoin.1"}));
  fs::path source(NATJOIN_SOURCE_DIR);
  EXPECT_EQ(read_file(prefix.path / "share/man/man1/natjoin.1"),
            read_file(source / "man/natjoin.1"));

  write_file(work.path / "chain.txt", read_file(source / "examples/chain.txt"));
  run_result r = run_program(prefix.path / "bin/natjoin", work.path, {"chain.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work.path / "out.txt"), read_file(source / "examples/chain.out.txt"));
  EXPECT_EQ(list_dir(work.path), (std::vector<std::string>{"chain.txt", "out.txt"}));
}

}  // namespace
