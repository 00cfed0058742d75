/*
 * Checks the file layer's calls against real files in a fresh temporary directory for each test.
 * Names are passed relative to an open directory handle, while std::filesystem, list_dir and raw
 * system calls set up or inspect the same directory from outside. A call returns an error that is
 * false on success, so ASSERT_FALSE(call) demands success, and its results come back through
 * reference parameters. make_file, read_whole and id_in do the routine steps through the same
 * layer.
 */
#include "platform/files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// Writes `text` to a new file `name` in `dir` and closes it.
void make_file(const directory& dir, const std::string& name, std::string_view text) {
  // A failed ASSERT leaves only this helper, since it returns from the function it stands in: the
  // calling test runs on and fails again where it uses the file.
  file out;
  ASSERT_FALSE(create_file(dir, name, create_mode::exclusive, {}, out));
  ASSERT_FALSE(write_all(out, text));
  ASSERT_FALSE(close_file(out));
}

// Returns the whole of file `name` in `dir`.
std::string read_whole(const directory& dir, const std::string& name) {
  file in;
  EXPECT_FALSE(open_for_reading(dir, name, in));
  std::string text;
  char buffer[4];  // small, so that reads come in several pieces
  std::size_t got = 0;
  // Ends on an error as well as at the end of the file, where a read succeeds with `got` 0. The 12
  // bytes of "hello, world" take at least three reads and then that empty one.
  while (!read_some(in, buffer, sizeof buffer, got) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

TEST(Files, NamesStayInADirectoryThatIsMoved) {
  temp_dir base;
  fs::create_directory(base.path / "X");
  directory dir = open_dir(base.path / "X");
  // The handle was opened under the old name. With a new, empty "X" in its place, a layer that
  // looked the path up again would put its files there instead of in "Y".
  fs::rename(base.path / "X", base.path / "Y");
  fs::create_directory(base.path / "X");

  make_file(dir, "a", "hello, world");
  EXPECT_EQ(read_whole(dir, "a"), "hello, world");
  ASSERT_FALSE(link_name(dir, "a", "b"));
  EXPECT_EQ(link_name(dir, "a", "b"), std::errc::file_exists);
  ASSERT_FALSE(rename_name(dir, "b", "c"));
  file_status a, c;
  ASSERT_FALSE(stat_name(dir, "a", false, a));
  ASSERT_FALSE(stat_name(dir, "c", false, c));
  // "c" began as a hard link to "a", so the two names must still lead to one file after the
  // rename.
  EXPECT_TRUE(same_file(a, c));
  EXPECT_EQ(a.size, 12u);
  EXPECT_EQ(list_dir(base.path / "Y"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(list_dir(base.path / "X").empty());

  ASSERT_FALSE(remove_name(dir, "a"));
  EXPECT_EQ(remove_name(dir, "a"), std::errc::no_such_file_or_directory);
  // Removing "a" takes away one of the file's two names; the other keeps it alive.
  EXPECT_EQ(list_dir(base.path / "Y"), std::vector<std::string>{"c"});
}

TEST(Files, CreateGivesExactlyTheModeAndLeavesTakenNamesAlone) {
  temp_dir base;
  directory dir = open_dir(base.path);
  // The umask belongs to the whole process, so it is fixed for the table and put back after it.
  // With 022, no requested mode gives 0666 & ~022 = 0644, while an explicit 0666 must come out
  // whole, which a plain create under this umask would not give.
  mode_t umask_before = umask(022);
  struct Case {
    const char* name;
    std::optional<unsigned> permissions;
    unsigned mode;
  };
  const Case cases[] = {
      {"private", 0600, 0600},
      {"wider than the umask", 0666, 0666},
      {"group read", 0640, 0640},
      {"the umask's", std::nullopt, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file out;
    ASSERT_FALSE(create_file(dir, c.name, create_mode::exclusive, c.permissions, out));
    file_status status;
    ASSERT_FALSE(stat_file(out, status));
    EXPECT_EQ(status.permissions, c.mode);

    std::string temp;
    ASSERT_FALSE(create_temporary(dir, c.permissions, out, temp));
    ASSERT_FALSE(stat_file(out, status));
    EXPECT_EQ(status.permissions, c.mode);
    EXPECT_FALSE(remove_name(dir, temp));
  }
  umask(umask_before);

  // An existing file: exclusive leaves it, truncate empties it and keeps its mode.
  make_file(dir, "taken", "keep");
  file out;
  EXPECT_EQ(create_file(dir, "taken", create_mode::exclusive, 0600, out), std::errc::file_exists);
  EXPECT_EQ(read_whole(dir, "taken"), "keep");
  ASSERT_FALSE(create_file(dir, "taken", create_mode::truncate, 0600, out));
  ASSERT_FALSE(close_file(out));
  EXPECT_EQ(read_whole(dir, "taken"), "");
  file_status status;
  ASSERT_FALSE(stat_name(dir, "taken", false, status));
  EXPECT_EQ(status.permissions, 0644u);
  // Mode `existing` opens only what is there: a missing name is an error and is not created.
  EXPECT_EQ(create_file(dir, "none", create_mode::existing, {}, out),
            std::errc::no_such_file_or_directory);
}

TEST(Files, TemporaryNamesAreShortFixedAndNew) {
  temp_dir base;
  directory dir = open_dir(base.path);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    file out;
    std::string name;
    ASSERT_FALSE(create_temporary(dir, 0600, out, name));
    // Nine characters of ".natjoin-" and eight more make 17.
    EXPECT_EQ(name.size(), 17u) << name;
    EXPECT_EQ(name.rfind(".natjoin-", 0), 0u) << name;
    names.insert(name);
  }
  // The set drops repeats, so 50 names left after 50 rounds means that no two were equal.
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(list_dir(base.path).size(), 50u);
}

TEST(Files, StatTellsTheKindsApart) {
  temp_dir base;
  directory dir = open_dir(base.path);
  make_file(dir, "file", "x");
  fs::create_directory(base.path / "dir");
  fs::create_symlink("file", base.path / "link");
  fs::create_symlink("none", base.path / "dangling");
  ASSERT_EQ(mkfifo((base.path / "fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = (base.path / "sock").string();
  // Strictly less leaves room for the terminating zero, which the zeroed `address` already holds;
  // copy() adds none.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  // Binding is what creates the socket's name in the directory.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    bool follow;
    file_kind kind;
  };
  // "link" shows both answers: itself when not followed, its target when followed. "/dev/null" is
  // absolute, so the directory handle plays no part in finding it.
  const Case cases[] = {
      {"file", false, file_kind::regular},
      {"dir", false, file_kind::directory},
      {"fifo", false, file_kind::fifo},
      {"sock", false, file_kind::socket},
      {"link", false, file_kind::symlink},
      {"link", true, file_kind::regular},
      {"dangling", true, file_kind::missing},
      {"none", false, file_kind::missing},
      {"/dev/null", true, file_kind::char_device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    file_status status;
    // A missing name, or a followed link whose target is missing, is a successful answer of kind
    // `missing`, not an error.
    ASSERT_FALSE(stat_name(dir, c.name, c.follow, status));
    EXPECT_EQ(status.kind, c.kind);
  }
  fs::path target;
  ASSERT_FALSE(read_link(dir, "dangling", target));
  EXPECT_EQ(target, "none");
  EXPECT_EQ(read_link(dir, "file", target), std::errc::invalid_argument);
  close(sock);
}

TEST(Files, OpeningAFifoWithoutAWriterDoesNotWait) {
  temp_dir base;
  directory dir = open_dir(base.path);
  ASSERT_EQ(mkfifo((base.path / "fifo").c_str(), 0600), 0);
  file in;
  // A plain blocking open for reading would wait here until some writer opened the fifo, so a
  // regression shows as a test that hangs.
  ASSERT_FALSE(open_for_reading(dir, "fifo", in));
  file_status status;
  ASSERT_FALSE(stat_file(in, status));
  EXPECT_EQ(status.kind, file_kind::fifo);
}

TEST(Files, CopiesTheRestOfAFileFromWhereEachOffsetStands) {
  temp_dir base;
  directory dir = open_dir(base.path);
  make_file(dir, "src", "0123456789");
  file in;
  ASSERT_FALSE(open_for_reading(dir, "src", in));
  char head[3];
  std::size_t got = 0;
  // Moves the source's offset to 3, where the copies below have to start.
  ASSERT_FALSE(read_some(in, head, sizeof head, got));
  ASSERT_EQ(got, 3u);

  // Into a pipe the system copies nothing: the offset stays for read_some().
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  file to_pipe(pipe_ends[1]);
  // Starts at a value other than 0, so that the check below proves the failed call set it.
  std::uint64_t copied = 99;
  EXPECT_TRUE(copy_file_data(in, to_pipe, copied));
  EXPECT_EQ(copied, 0u);
  close(pipe_ends[0]);
  // Gets "3", the byte at offset 3, which shows that the failed copy consumed nothing. The offset
  // is now 4.
  ASSERT_FALSE(read_some(in, head, 1, got));
  EXPECT_EQ(std::string(head, got), "3");

  file out;
  ASSERT_FALSE(create_file(dir, "dst", create_mode::exclusive, {}, out));
  ASSERT_FALSE(write_all(out, "ab"));
  // Copies bytes 4 to 9 of the source, six in all, behind the "ab" already written. The "!" that
  // follows must land after them, so the output's offset has to move with the copy too.
  ASSERT_FALSE(copy_file_data(in, out, copied));
  EXPECT_EQ(copied, 6u);
  ASSERT_FALSE(write_all(out, "!"));
  ASSERT_FALSE(close_file(out));
  EXPECT_EQ(read_whole(dir, "dst"), "ab456789!");
  ASSERT_FALSE(read_some(in, head, 1, got));
  EXPECT_EQ(got, 0u) << "the source was read to its end";
}

TEST(Files, SyncsReachTheFileAndTheDirectory) {
  temp_dir base;
  directory dir = open_dir(base.path);
  file out;
  ASSERT_FALSE(create_file(dir, "f", create_mode::exclusive, 0600, out));
  ASSERT_FALSE(write_all(out, "data"));
  EXPECT_FALSE(sync_file(out));
  EXPECT_FALSE(sync_directory(dir));
  ASSERT_FALSE(close_file(out));
  // A closed file and a directory that was never opened must report an error, not pass for synced.
  EXPECT_EQ(sync_file(out), std::errc::bad_file_descriptor);
  EXPECT_EQ(sync_directory(directory()), std::errc::bad_file_descriptor);
}

TEST(Files, ANoReplaceRenameLeavesATakenNameAlone) {
  temp_dir base;
  directory dir = open_dir(base.path);
  make_file(dir, "mine", "new");
  make_file(dir, "theirs", "kept");
  EXPECT_EQ(rename_new_name(dir, "mine", "theirs"), std::errc::file_exists);
  EXPECT_EQ(read_whole(dir, "theirs"), "kept");
  EXPECT_EQ(read_whole(dir, "mine"), "new");
  fs::create_directory(base.path / "folder");
  // A directory takes a name as much as a file does, even when it is empty.
  EXPECT_EQ(rename_new_name(dir, "mine", "folder"), std::errc::file_exists);

  ASSERT_FALSE(rename_new_name(dir, "mine", "free"));
  EXPECT_EQ(read_whole(dir, "free"), "new");
  EXPECT_EQ(list_dir(base.path), (std::vector<std::string>{"folder", "free", "theirs"}));
}

// Returns who file `name` of `dir` is.
file_id id_in(const directory& dir, const std::string& name) {
  file_status status;
  // Does not follow links, so the identity is that of the name itself and not of a link's target.
  EXPECT_FALSE(stat_name(dir, name, false, status));
  return id_of(status);
}

TEST(Files, ARemovalByIdentityLeavesAnotherFileUnderTheNameAlone) {
  temp_dir base;
  directory dir = open_dir(base.path);
  make_file(dir, "f", "first");
  file in;
  ASSERT_FALSE(open_for_reading(dir, "f", in));
  file_id opened;
  ASSERT_FALSE(identify_file(in, opened));
  EXPECT_EQ(opened, id_in(dir, "f"));
  make_file(dir, "g", "second");
  // Puts a different file under the name "f"; the first one has lost its name but stays open
  // through `in`, and `opened` still identifies it.
  ASSERT_FALSE(rename_name(dir, "g", "f"));
  bool other = false;
  // Finding another file is not an error: the call succeeds, sets `other` and removes nothing.
  ASSERT_FALSE(remove_if_same(dir, "f", opened, other));
  EXPECT_TRUE(other);
  EXPECT_EQ(read_whole(dir, "f"), "second");

  ASSERT_FALSE(remove_if_same(dir, "f", id_in(dir, "f"), other));
  EXPECT_FALSE(other);
  fs::create_directory(base.path / "d");
  // Directories can be removed by identity as well.
  ASSERT_FALSE(remove_if_same(dir, "d", id_in(dir, "d"), other));
  EXPECT_FALSE(other);
  EXPECT_TRUE(list_dir(base.path).empty());
  // With nothing under the name the call fails, which keeps "gone" apart from "someone else's".
  EXPECT_EQ(remove_if_same(dir, "f", opened, other), std::errc::no_such_file_or_directory);
}

TEST(Files, AFileIsHeldWhileItsHoldLastsPastTheFile) {
  temp_dir base;
  directory dir = open_dir(base.path);
  file out;
  ASSERT_FALSE(create_file(dir, "f", create_mode::exclusive, {}, out));
  // "g" is never held: it shows that file_held() answers for the file named and not for the whole
  // directory.
  make_file(dir, "g", "");
  file_hold hold;
  ASSERT_FALSE(hold_file(out, hold));
  ASSERT_FALSE(close_file(out));
  bool held = false;
  ASSERT_FALSE(file_held(dir, "f", held));
  EXPECT_TRUE(held);
  ASSERT_FALSE(file_held(dir, "g", held));
  EXPECT_FALSE(held);
  // Assigning an empty hold gives up the old one; closing `out` alone did not.
  hold = file_hold();
  ASSERT_FALSE(file_held(dir, "f", held));
  EXPECT_FALSE(held);
}

TEST(Files, ADirectoryLockIsHeldByOneHandleAtATime) {
  temp_dir base;
  directory dir = open_dir(base.path);
  directory again = open_dir(base.path);  // another path to it, as another run has
  directory_lock first, second;
  ASSERT_FALSE(lock_directory(dir, first));
  // A lock already taken is reported at once rather than waited for, and `second` stays empty, so
  // it can be used again once `first` is released.
  EXPECT_EQ(lock_directory(again, second), std::errc::resource_unavailable_try_again);
  EXPECT_FALSE(second.is_open());
  EXPECT_TRUE(list_dir(base.path).empty());  // no lock file
  first = directory_lock();
  EXPECT_FALSE(lock_directory(again, second));
}

TEST(Files, ATemporaryFolderIsItsOwnersAloneAndListsItsEntries) {
  temp_dir base;
  directory dir = open_dir(base.path);
  // With no umask to clear any bits, the 0700 checked below must come from the call itself. The
  // error is kept and checked only after the umask is restored, because a failing ASSERT would
  // return before that.
  mode_t old = umask(0);
  std::string name;
  std::error_code error = create_temporary_directory(dir, name);
  umask(old);
  ASSERT_FALSE(error);
  EXPECT_TRUE(name.starts_with(".natjoin-") && name.size() == 17) << name;
  struct stat st {};
  ASSERT_EQ(stat((base.path / name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  make_file(dir, name + "/a", "1");
  make_file(dir, name + "/b", "22");
  std::vector<std::string> names;
  ASSERT_FALSE(list_directory(dir, name, names));
  // Sorted because a directory's entries come in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // Only an empty directory can be removed, so its entries have to go first.
  EXPECT_EQ(remove_directory(dir, name), std::errc::directory_not_empty);
  ASSERT_FALSE(remove_name(dir, name + "/a"));
  ASSERT_FALSE(remove_name(dir, name + "/b"));
  ASSERT_FALSE(remove_directory(dir, name));
  EXPECT_TRUE(list_dir(base.path).empty());
}

TEST(Files, ATemporaryFileIsInUseWhileItsMakerHoldsItOpen) {
  temp_dir base;
  directory dir = open_dir(base.path);
  file out;
  std::string name;
  ASSERT_FALSE(create_temporary(dir, {}, out, name));
  bool in_use = false;
  ASSERT_FALSE(temporary_in_use(dir, name, in_use));
  EXPECT_TRUE(in_use);
  ASSERT_FALSE(close_file(out));
  // The file still exists under its name; only its maker's open handle is gone, and that alone
  // changes the answer.
  ASSERT_FALSE(temporary_in_use(dir, name, in_use));
  EXPECT_FALSE(in_use);
}

}  // namespace
