// An existing output file that the user could not open for writing is
// refused before the run makes any file: natjoin writes its output under
// another name and renames it into place, which needs only the directory's
// permission, so without the check a write-protected file would be replaced.
//
// On POSIX the tests run as root, who may write any file: the binary is run
// as the unprivileged user "nobody" (uid 65534) through setpriv, in a
// directory that user may write. On Windows the file gets the read-only
// attribute.

#include <gtest/gtest.h>

#include "test_util.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const std::string kInput = "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kJoined = kInput + "\n\nresult(a, b, c)\n1,2,3\n\n\n";
const std::string kUsers = "the user's own bytes\n";

#ifdef _WIN32

constexpr bool kPosix = false;

bool can_run_as_user() {
  return true;
}

// Whether the binary runs as another user than the one who made the files.
bool runs_as_other_user() {
  return false;
}

// Hands `path` to the user the binary runs as: under Windows that is this one.
void give_to_user(const fs::path&) {}

run_result run_as_user(const fs::path& dir, const std::vector<std::string>& args) {
  return run_binary(dir, args);
}

#else

constexpr bool kPosix = true;
constexpr unsigned kNobody = 65534;
const char* const kSetpriv = "/usr/bin/setpriv";

bool can_run_as_user() {
  return geteuid() != 0 || access(kSetpriv, X_OK) == 0;
}

bool runs_as_other_user() {
  return geteuid() == 0;
}

// Makes "nobody" own `path` when the tests run as root.
void give_to_user(const fs::path& path) {
  if (geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("cannot chown " + path.string());
  }
}

// Runs the binary in `dir`, as "nobody" when the tests run as root.
run_result run_as_user(const fs::path& dir, const std::vector<std::string>& args) {
  if (geteuid() != 0) {
    return run_binary(dir, args);
  }
  const std::string id = std::to_string(kNobody);
  std::vector<std::string> all = {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                  NATJOIN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(kSetpriv, dir, all);
}

#endif

// Takes every write permission (on Windows: sets the read-only attribute).
void write_protect(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

struct OutputCase {
  const char* name;
  bool protect;       // write-protect the existing output
  bool users_own;     // the existing output belongs to the user natjoin runs as
  bool through_link;  // the output argument is a symlink to the file
  bool refused;
  bool posix_only;  // makes a symlink, which needs a privilege on Windows
};

TEST(OutputPermission, AWriteProtectedOrAnotherUsersOutputIsRefusedUntouched) {
  if (!can_run_as_user()) {
    GTEST_SKIP() << "no setpriv to run natjoin as an unprivileged user";
  }
  const OutputCase cases[] = {
      {"write-protected output", true, true, false, true, false},
      {"another user's output", false, false, false, true, true},
      {"link to a write-protected output", true, true, true, true, true},
      {"the user's own writable output is replaced", false, true, false, false, false},
  };
  for (const OutputCase& s : cases) {
    if ((s.posix_only && !kPosix) || (!s.users_own && !runs_as_other_user())) {
      continue;
    }
    SCOPED_TRACE(s.name);
    temp_dir dir;
    fs::permissions(dir.path, fs::perms::all);  // the folder is the user's to write
    write_file(dir.path / "in.txt", kInput);
    write_file(dir.path / "out.txt", kUsers);
    if (s.users_own) {
      give_to_user(dir.path / "out.txt");
    }
    if (s.protect) {
      write_protect(dir.path / "out.txt");
    }
    std::string output = "out.txt";
    if (s.through_link) {
      fs::create_symlink("out.txt", dir.path / "link.txt");
      output = "link.txt";
    }
    file_tree before = read_tree(dir.path);

    run_result r = run_as_user(dir.path, {"in.txt", output});
    if (s.refused) {
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.err, native_lines("natjoin: '" + output + "': Permission denied\n"));
      EXPECT_EQ(read_tree(dir.path), before);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(kJoined));
    }
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
