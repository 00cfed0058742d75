// The files layer on Windows: exclusive creation, replacement by rename,
// removal, names relative to a directory handle, long and Unicode names.

#include "platform/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "io/utf8_path.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// Writes `text` to a new file `name` in `dir` and closes it.
std::error_code make_file(const directory& dir, const fs::path& name, std::string_view text) {
  file out;
  if (std::error_code error = create_file(dir, name, create_mode::exclusive, {}, out)) {
    return error;
  }
  if (std::error_code error = write_all(out, text)) {
    return error;
  }
  return close_file(out);
}

TEST(FilesWindows, ExclusiveCreateRenameAndRemove) {
  temp_dir dir;
  directory here = open_dir(dir.path);
  ASSERT_FALSE(make_file(here, "a.txt", "first"));
  EXPECT_EQ(make_file(here, "a.txt", "second"), std::errc::file_exists);
  EXPECT_EQ(make_file(here, "A.TXT", "second"), std::errc::file_exists);  // one name here
  EXPECT_EQ(read_file(dir.path / "a.txt"), "first");

  ASSERT_FALSE(make_file(here, "b.txt", "new"));
  ASSERT_FALSE(rename_name(here, "b.txt", "a.txt"));  // replaces the existing file
  EXPECT_EQ(read_file(dir.path / "a.txt"), "new");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.txt"});

  ASSERT_FALSE(remove_name(here, "a.txt"));
  EXPECT_EQ(remove_name(here, "a.txt").message(), no_such_file_text());
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(FilesWindows, NamesAreTakenInTheDirectoryOfTheHandle) {
  temp_dir dir;
  fs::create_directory(dir.path / "sub");
  directory sub = open_dir(dir.path / "sub");
  ASSERT_FALSE(make_file(sub, "x.txt", "kept"));
  EXPECT_EQ(read_file(dir.path / "sub" / "x.txt"), "kept");
  file_status a, b, missing;
  ASSERT_FALSE(stat_name(sub, "x.txt", true, a));
  ASSERT_FALSE(stat_name(open_dir(dir.path), "sub/../sub/x.txt", true, b));
  ASSERT_FALSE(stat_name(sub, "none.txt", true, missing));
  EXPECT_EQ(a.kind, file_kind::regular);
  EXPECT_TRUE(same_file(a, b));
  EXPECT_EQ(missing.kind, file_kind::missing);
}

TEST(FilesWindows, LongAndUnicodeNames) {
  temp_dir dir;
  fs::path deep = dir.path;
  for (int i = 0; i < 12; ++i) {
    deep /= std::string(30, static_cast<char>('a' + i));
    ASSERT_TRUE(fs::create_directory(deep));
  }
  ASSERT_GT(deep.native().size(), 300u);
  fs::path name = utf8_path("v\xC3\xA1s\xC3\xA1rl\xC3\xB3.txt");
  ASSERT_FALSE(make_file(directory(), deep / name, "long"));
  directory inside = open_dir(deep);
  file in;
  ASSERT_FALSE(open_for_reading(inside, name, in));
  char buffer[8];
  std::size_t got = 0;
  ASSERT_FALSE(read_some(in, buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), "long");
  ASSERT_FALSE(close_file(in));
  ASSERT_FALSE(remove_name(inside, name));
  // std::filesystem here cannot take paths this long: take the folders down
  // one by one, so that the temporary directory can go.
  inside = directory();
  for (fs::path at = deep; at != dir.path; at = at.parent_path()) {
    EXPECT_NE(RemoveDirectoryW((L"\\\\?\\" + at.native()).c_str()), 0);
  }
}

}  // namespace
