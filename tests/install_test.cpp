// Installs the build into a fresh prefix with "cmake --install" and runs the
// installed binary.

#include <gtest/gtest.h>

#include "run/usage.h"
#include "test_util.h"

namespace {

TEST(Install, PutsTheToolInBinAndTheManPageInMan1) {
  temp_dir prefix;
  temp_dir work;
  // The prefix given here overrides the configured one, so the install stays inside the temporary
  // directory.
  run_result install = run_program(
      NATJOIN_CMAKE, work.path, {"--install", NATJOIN_BUILD_DIR, "--prefix", prefix.path.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  file_tree installed = read_tree(prefix.path);
  std::vector<std::string> names;
  for (const auto& [name, content] : installed) {
    names.push_back(name);
  }
  // Compares the full list, directories included with a trailing slash, so one extra installed
  // file fails the test too.
  EXPECT_EQ(names, (std::vector<std::string>{"bin/", "bin/natjoin", "share/", "share/man/",
                                             "share/man/man1/", "share/man/man1/natjoin.1"}));
  fs::path source(NATJOIN_SOURCE_DIR);
  EXPECT_EQ(installed["share/man/man1/natjoin.1"], read_file(source / "man/natjoin.1"));
  EXPECT_NE(usage_text().find("\nFull manual: man natjoin "), std::string::npos) << usage_text();

  std::string chain = read_file(source / "examples/chain.txt");
  write_file(work.path / "chain.txt", chain);
  // Runs in a directory apart from the prefix, with relative names, so its files do not mix with
  // the installed ones.
  run_result r = run_program(prefix.path / "bin/natjoin", work.path, {"chain.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // Comparing the whole tree also catches scratch files left behind.
  EXPECT_EQ(
      read_tree(work.path),
      (file_tree{{"chain.txt", chain}, {"out.txt", read_file(source / "examples/chain.out.txt")}}));
}

}  // namespace
