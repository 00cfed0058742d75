#include "platform/files.h"

#include "platform/temporary_name.h"
#include "platform/write_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <random>
#include <vector>

namespace {

// Callers mostly set errno to 0 before the system call, so a stale value is not reported; a
// failure that leaves it 0 becomes EIO, because a code of 0 would read as success. The generic
// category lets callers compare the result with std::errc values, as create_file() does with
// file_exists.
std::error_code last_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// A closed handle gives -1, which is no descriptor: the *at calls then fail for a relative path
// and ignore it for an absolute one.
int fd_of(const directory& dir) {
  return static_cast<int>(dir.native());
}

int fd_of(const file& f) {
  return static_cast<int>(f.native());
}

file_kind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return file_kind::regular;
    case S_IFDIR:
      return file_kind::directory;
    case S_IFIFO:
      return file_kind::fifo;
    case S_IFCHR:
      return file_kind::char_device;
    case S_IFBLK:
      return file_kind::block_device;
    case S_IFSOCK:
      return file_kind::socket;
    case S_IFLNK:
      return file_kind::symlink;
    default:
      return file_kind::other;
  }
}

void describe(const struct stat& st, file_status& status) {
  status.kind = kind_of(st.st_mode);
  // The mask drops the file type bits: an st_mode of 0100644 gives kind regular and permissions
  // 0644.
  status.permissions = static_cast<unsigned>(st.st_mode & 07777);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
}

// Gives a file just created its exact mode, before any byte is written.
std::error_code set_mode(int fd, std::optional<unsigned> permissions) {
  // fchmod() is not subject to the umask, unlike the mode given to openat(): 0666 under umask 022
  // is created as 0644 and becomes 0666 here. Empty `permissions` keep what openat() gave.
  if (permissions && fchmod(fd, static_cast<mode_t>(*permissions & 07777)) != 0) {
    return last_error();
  }
  return {};
}

// Opens `path` with O_CREAT|O_EXCL and the given mode; on success gives the
// new file its exact mode. Leaves `fd` at -1 on failure.
std::error_code create_new(int dir_fd, const char* path, std::optional<unsigned> permissions,
                           int& fd) {
  // The three special bits are left out here and come only with set_mode(), which masks with
  // 07777.
  mode_t mode = permissions ? static_cast<mode_t>(*permissions & 0777) : 0666;
  errno = 0;
  fd = openat(dir_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return last_error();
  }
  std::error_code error = set_mode(fd, permissions);
  // A file without its exact mode must not stay behind, so its name is removed again. The error
  // was taken before close() and unlinkat(), which may change errno.
  if (error) {
    ::close(fd);
    unlinkat(dir_fd, path, 0);
    fd = -1;
  }
  return error;
}

// Copies up to `size` bytes from `in` to `out` at their offsets inside the
// kernel; returns the count, 0 at the end of `in`, or -1 with errno set.
#ifdef __linux__
ssize_t copy_range(int in, int out, std::size_t size) {
  // Null offset pointers make the kernel use and advance the offsets of both descriptors;
  // copy_file_data() counts on that to go on from piece to piece.
  return copy_file_range(in, nullptr, out, nullptr, size, 0);
}

// Starts writing bytes [offset, offset + size) of `fd` to the storage device
// and returns without waiting. A failure shows again when the file is flushed.
void start_writing_back(int fd, std::uint64_t offset, std::uint64_t size) {
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}
#else
ssize_t copy_range(int, int, std::size_t) {
  // ENOSYS reaches the caller of copy_file_data() as function_not_supported, its sign to read and
  // write instead.
  errno = ENOSYS;
  return -1;
}

void start_writing_back(int, std::uint64_t, std::uint64_t) {}
#endif

}  // namespace

template <>
void owned_handle<directory_tag>::close_native() noexcept {
  // release() sets the handle to kNone before close() runs, so a later call finds nothing open and
  // the same number is not closed twice.
  if (is_open()) {
    ::close(static_cast<int>(release()));
  }
}

template <>
void owned_handle<file_tag>::close_native() noexcept {
  if (is_open()) {
    ::close(static_cast<int>(release()));
  }
}

template <>
void owned_handle<lock_tag>::close_native() noexcept {
  if (is_open()) {
    ::close(static_cast<int>(release()));  // the lock goes with the last descriptor
  }
}

namespace {

std::error_code open_directory_at(int dir_fd, const char* path, directory& dir) {
  errno = 0;
  // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
  // descriptor out of programs the process executes.
  int fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  // The assignment closes whatever `dir` held before; on failure above, `dir` keeps its old
  // handle.
  dir = directory(fd);
  return {};
}

}  // namespace

std::error_code open_working_directory(directory& dir) {
  // AT_FDCWD stands for the current directory at this moment; a later chdir() does not change what
  // `dir` refers to.
  return open_directory_at(AT_FDCWD, ".", dir);
}

std::error_code open_directory(const directory& base, const file_path& path, directory& dir) {
  return open_directory_at(fd_of(base), path.c_str(), dir);
}

std::error_code open_for_reading(const directory& base, const file_path& path, file& out) {
  errno = 0;
  // Non-blocking so that a FIFO without a writer does not hang the open;
  // reads then block again as usual.
  int fd = openat(fd_of(base), path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return last_error();
  }
  file opened(fd);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return last_error();
  }
  out = std::move(opened);
  return {};
}

std::error_code create_file(const directory& base, const file_path& path, create_mode how,
                            std::optional<unsigned> permissions, file& out) {
  int fd = -1;
  if (how != create_mode::existing) {
    std::error_code error = create_new(fd_of(base), path.c_str(), permissions, fd);
    if (!error) {
      out = file(fd);
      return {};
    }
    if (how == create_mode::exclusive || error != std::errc::file_exists) {
      return error;
    }
  }
  errno = 0;
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (how == create_mode::truncate ? O_TRUNC : 0);
  fd = openat(fd_of(base), path.c_str(), flags);
  if (fd < 0) {
    return last_error();
  }
  out = file(fd);
  return {};
}

std::error_code create_temporary(const directory& dir, std::optional<unsigned> permissions,
                                 file& out, std::string& name) {
  // Each candidate is created exclusively, so a name already taken comes back as file_exists and
  // its file is not opened. The lock belongs to the open file that `out` then owns, and ends when
  // that closes.
  return create_under_new_name(
      [&](const std::string& candidate) {
        int fd = -1;
        std::error_code error = create_new(fd_of(dir), candidate.c_str(), permissions, fd);
        if (!error) {
          // Tells temporary_in_use() that a live process holds the file.
          flock(fd, LOCK_EX | LOCK_NB);
          out = file(fd);
        }
        return error;
      },
      name);
}

std::error_code create_temporary_directory(const directory& dir, std::string& name) {
  return create_under_new_name(
      [&](const std::string& candidate) {
        errno = 0;
        if (mkdirat(fd_of(dir), candidate.c_str(), 0700) != 0) {
          return last_error();
        }
        // mkdir takes the umask off; the folder is its owner's alone whatever it is.
        int fd = openat(fd_of(dir), candidate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, 0700) != 0) {
          // The error is saved before the clean-up calls, which may change errno; the directory is
          // then removed so that a failure leaves none behind.
          std::error_code error = last_error();
          if (fd >= 0) {
            ::close(fd);
          }
          unlinkat(fd_of(dir), candidate.c_str(), AT_REMOVEDIR);
          return error;
        }
        ::close(fd);
        return std::error_code();
      },
      name);
}

namespace {

// Opens `path` (relative to `dir`, a link not followed) and tries to take the
// lock `how` on it without waiting; sets `busy` when another holder keeps
// it from being taken. The lock, if taken, goes with the descriptor.
std::error_code lock_taken(const directory& dir, const file_path& path, int how, bool& busy) {
  busy = false;
  errno = 0;
  int fd = openat(fd_of(dir), path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    return last_error();
  }
  errno = 0;
  std::error_code error;
  if (flock(fd, how | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      busy = true;
    } else {
      error = last_error();
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

std::error_code temporary_in_use(const directory& dir, const file_path& path, bool& in_use) {
  // create_temporary() locks what it makes for as long as it is open.
  return lock_taken(dir, path, LOCK_SH, in_use);
}

// A descriptor of its own, sharing the file's open description: the shared
// lock on it stays when the file's own descriptor closes.
std::error_code hold_file(const file& f, file_hold& hold) {
  errno = 0;
  int fd = fcntl(fd_of(f), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return last_error();
  }
  file_hold taken(fd);
  errno = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    return last_error();
  }
  hold = std::move(taken);
  return {};
}

std::error_code file_held(const directory& dir, const file_path& path, bool& held) {
  // hold_file() takes a shared lock, which keeps an exclusive one out.
  return lock_taken(dir, path, LOCK_EX, held);
}

namespace {

std::error_code lock_failure;  // set by tests only

}  // namespace

void fail_directory_locks(std::error_code error) {
  lock_failure = error;
}

std::error_code lock_directory(const directory& dir, directory_lock& lock) {
  if (lock_failure) {
    return lock_failure;
  }
  errno = 0;
  // A descriptor of its own, so that the lock is this one's alone and goes
  // when it closes, whatever happens to the directory's other descriptors.
  int fd = openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  directory_lock taken(fd);
  errno = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                : last_error();
  }
  lock = std::move(taken);
  return {};
}

std::error_code list_directory(const directory& dir, const file_path& path,
                               std::vector<std::string>& names) {
  names.clear();
  errno = 0;
  int fd = openat(fd_of(dir), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    std::error_code error = last_error();
    ::close(fd);
    return error;
  }
  std::error_code error;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) {
        error = last_error();
      }
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  closedir(entries);
  return error;
}

std::error_code read_some(file& in, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    errno = 0;
    // One successful read is enough, even a short one; only an interrupted call is repeated. A
    // `size` of 0 also gives 0, so a caller that looks for the end must ask for at least one byte.
    ssize_t n = ::read(fd_of(in), buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) {
      return last_error();
    }
  }
}

std::error_code seek_file(file& in, std::uint64_t offset) {
  // off_t is signed: a larger offset would not survive the cast below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (::lseek(fd_of(in), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return last_error();
  }
  return {};
}

namespace {

// Writes all of `bytes` to `out`: where `at` is given, from byte *at of the
// file on, else where the file's offset stands.
std::error_code write_through(file& out, std::string_view bytes, const std::uint64_t* at) {
  if (!take_write(bytes.size())) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t offset = at != nullptr ? *at : 0;
  while (left > 0) {
    errno = 0;
    ssize_t n = at != nullptr ? ::pwrite(fd_of(out), next, left, static_cast<off_t>(offset))
                              : ::write(fd_of(out), next, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    next += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

std::error_code write_all(file& out, std::string_view bytes) {
  return write_through(out, bytes, nullptr);
}

std::error_code write_at(file& out, std::uint64_t offset, std::string_view bytes) {
  return write_through(out, bytes, &offset);
}

std::error_code write_all_pieces(file& out, std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) {
    total += piece.size();
  }
  if (!take_write(total)) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  // At most kPieces a call; a short write leaves the rest of a piece first.
  constexpr std::size_t kPieces = 64;
  iovec room[kPieces];
  std::size_t next = 0;
  std::size_t done = 0;  // of pieces[next]
  while (next < pieces.size()) {
    int count = 0;
    for (std::size_t p = next; p < pieces.size() && count < static_cast<int>(kPieces); ++p) {
      const std::size_t skip = p == next ? done : 0;
      room[count++] = {const_cast<char*>(pieces[p].data() + skip), pieces[p].size() - skip};
    }
    errno = 0;
    ssize_t n = ::writev(fd_of(out), room, count);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      done = 0;
      ++next;
    }
    done += left;
  }
  return {};
}

std::error_code copy_file_data(file& from, file& to, std::uint64_t& copied) {
  copied = 0;
  if (writes_limited()) {
    return std::make_error_code(std::errc::function_not_supported);  // counted by write_all
  }
  // Pieces of 32 MiB, each started on its way to the disk once copied, so
  // that the disk writes while the next pieces are copied.
  constexpr std::size_t kPiece = std::size_t{32} << 20;
  off_t at = lseek(fd_of(to), 0, SEEK_CUR);
  for (;;) {
    errno = 0;
    ssize_t n = copy_range(fd_of(from), fd_of(to), kPiece);
    if (n == 0) {
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    if (at >= 0) {
      start_writing_back(fd_of(to), static_cast<std::uint64_t>(at) + copied,
                         static_cast<std::uint64_t>(n));
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

void drop_cached_pages(const directory& dir, const file_path& path, const file_id& id) {
  int fd =
      openat(fd_of(dir), path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    return;
  }
  struct stat st {};
  file_status status;
  if (fstat(fd, &st) == 0) {
    describe(st, status);
  }
  if (status.kind == file_kind::regular && id_of(status) == id) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(fd);
}

void start_write_back(file& f, std::uint64_t offset, std::uint64_t size) {
  start_writing_back(fd_of(f), offset, size);
}

std::error_code sync_file(file& f) {
  errno = 0;
  if (fsync(fd_of(f)) != 0) {
    return last_error();
  }
  return {};
}

std::error_code sync_directory(const directory& dir) {
  errno = 0;
  // Flushing a file does not promise that its name is on the device; that takes an fsync() of the
  // directory holding it.
  if (fsync(fd_of(dir)) != 0) {
    return last_error();
  }
  return {};
}

std::error_code close_file(file& f) {
  // A handle already closed is a success, so closing twice does no harm. Below, release() empties
  // `f` first, or its destructor would close a number that may by then belong to another file.
  if (!f.is_open()) {
    return {};
  }
  errno = 0;
  // The descriptor is gone after close() even when it reports an error.
  if (::close(static_cast<int>(f.release())) != 0 && errno != EINTR) {
    return last_error();
  }
  return {};
}

std::error_code link_name(const directory& dir, const std::string& from, const std::string& to) {
  errno = 0;
  // linkat() itself refuses an existing `to`, so no separate check is needed that another process
  // could slip past. With flags 0 a symlink `from` is linked as itself, not followed.
  if (linkat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str(), 0) != 0) {
    return last_error();
  }
  return {};
}

std::error_code rename_name(const directory& dir, const file_path& from, const file_path& to) {
  errno = 0;
  if (renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()) != 0) {
    return last_error();
  }
  return {};
}

std::error_code rename_new_name(const directory& dir, const file_path& from, const file_path& to) {
#ifdef RENAME_NOREPLACE
  errno = 0;
  if (renameat2(fd_of(dir), from.c_str(), fd_of(dir), to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // Other failures than a file system without the flag are the rename's own.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return last_error();
  }
#endif
  // A second name, made only where none is, then the first one removed.
  errno = 0;
  if (linkat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str(), 0) != 0) {
    return last_error();
  }
  errno = 0;
  if (unlinkat(fd_of(dir), from.c_str(), 0) != 0) {
    return last_error();
  }
  return {};
}

std::error_code remove_name(const directory& dir, const file_path& path) {
  errno = 0;
  if (unlinkat(fd_of(dir), path.c_str(), 0) != 0) {
    return last_error();
  }
  return {};
}

std::error_code remove_directory(const directory& dir, const file_path& path) {
  errno = 0;
  if (unlinkat(fd_of(dir), path.c_str(), AT_REMOVEDIR) != 0) {
    return last_error();
  }
  return {};
}

std::error_code remove_if_same(const directory& dir, const file_path& path, const file_id& id,
                               bool& other) {
  other = false;
  struct stat st {};
  errno = 0;
  if (fstatat(fd_of(dir), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_error();
  }
  file_status status;
  describe(st, status);
  if (id_of(status) != id) {
    other = true;
    return {};
  }
  errno = 0;
  int flags = status.kind == file_kind::directory ? AT_REMOVEDIR : 0;
  if (unlinkat(fd_of(dir), path.c_str(), flags) != 0) {
    return last_error();
  }
  return {};
}

std::error_code stat_name(const directory& dir, const file_path& path, bool follow_links,
                          file_status& status) {
  struct stat st {};
  errno = 0;
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(fd_of(dir), path.c_str(), &st, flags) != 0) {
    if (errno == ENOENT) {
      status = file_status{};
      return {};
    }
    return last_error();
  }
  describe(st, status);
  return {};
}

std::error_code stat_file(const file& f, file_status& status) {
  struct stat st {};
  errno = 0;
  if (fstat(fd_of(f), &st) != 0) {
    return last_error();
  }
  describe(st, status);
  return {};
}

std::error_code identify_file(const file& f, file_id& id) {
  struct stat st {};
  errno = 0;
  if (fstat(fd_of(f), &st) != 0) {
    return last_error();
  }
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

std::error_code read_link(const directory& dir, const file_path& path,
                          std::filesystem::path& target) {
  std::vector<char> buffer(256);
  for (;;) {
    errno = 0;
    ssize_t n = readlinkat(fd_of(dir), path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      return last_error();
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target = std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

// faccessat() without AT_EACCESS asks on behalf of the real user and group.
std::error_code check_write_access(const directory& dir, const file_path& path) {
  errno = 0;
  if (faccessat(fd_of(dir), path.c_str(), W_OK, 0) != 0 && errno != ENOENT) {
    return last_error();
  }
  return {};
}
