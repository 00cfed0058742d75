#ifndef NATJOIN_PLATFORM_FILES_H_
#define NATJOIN_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The one module through which natjoin touches the file system. Every call
// returns a std::error_code: empty on success, else the system's error (its
// message() is the system's text). Paths are UTF-8; a relative path is taken
// relative to a directory handle, never to the process's current directory,
// so a directory that is renamed while it is open keeps being the one used.
// A closed directory handle takes absolute paths only.

// A handle of the system's that closes when its owner goes: move-only.
// `Tag` tells directories from files; each platform's files_*.cpp says how
// each kind closes.
template <class Tag>
class owned_handle {
 public:
  owned_handle() = default;
  explicit owned_handle(std::intptr_t handle) : handle_(handle) {}
  owned_handle(owned_handle&& other) noexcept : handle_(other.release()) {}
  owned_handle& operator=(owned_handle&& other) noexcept {
    if (this != &other) {
      close_native();
      handle_ = other.release();
    }
    return *this;
  }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  ~owned_handle() { close_native(); }

  bool is_open() const { return handle_ != kNone; }
  std::intptr_t native() const { return handle_; }
  // Gives up ownership of the handle and returns it.
  std::intptr_t release() {
    std::intptr_t handle = handle_;
    handle_ = kNone;
    return handle;
  }

  static constexpr std::intptr_t kNone = -1;

 private:
  // Closes the handle when one is open, and forgets it.
  void close_native() noexcept;

  std::intptr_t handle_ = kNone;
};

struct directory_tag {};
struct file_tag {};
struct lock_tag {};
template <>
void owned_handle<directory_tag>::close_native() noexcept;
template <>
void owned_handle<file_tag>::close_native() noexcept;
template <>
void owned_handle<lock_tag>::close_native() noexcept;

// An open directory.
using directory = owned_handle<directory_tag>;

// An open file; close_file() tells whether the close itself failed.
using file = owned_handle<file_tag>;

// An advisory lock on a directory, held until it closes.
using directory_lock = owned_handle<lock_tag>;

// A path as the calls below take it. Text (a std::string, a string view, a
// literal) is read as UTF-8, never in the system's narrow encoding, which on
// Windows is not UTF-8; a std::filesystem::path is taken as it is.
struct file_path : std::filesystem::path {
  file_path(const std::filesystem::path& path) : std::filesystem::path(path) {}
  file_path(std::string_view utf8)
      : std::filesystem::path(std::u8string(utf8.begin(), utf8.end())) {}
  file_path(const std::string& utf8) : file_path(std::string_view(utf8)) {}
  file_path(const char* utf8) : file_path(std::string_view(utf8)) {}
};

// A hold on a file, which tells other processes that a live one uses it,
// kept until it closes.
using file_hold = owned_handle<lock_tag>;

// What a name in the file system is.
enum class file_kind {
  missing,
  regular,
  directory,
  fifo,
  char_device,
  block_device,
  socket,
  symlink,
  other
};

// What stat_name() and stat_file() report. Two names are the same file
// exactly when their `device` and `inode` are equal.
struct file_status {
  file_kind kind = file_kind::missing;
  unsigned permissions = 0;  // the nine rwx bits and the three special bits
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Returns whether `a` and `b` are one file (both existing).
inline bool same_file(const file_status& a, const file_status& b) {
  return a.kind != file_kind::missing && b.kind != file_kind::missing && a.device == b.device &&
         a.inode == b.inode;
}

// Who a file is, whatever its names: the device and inode number on POSIX
// systems, the volume serial number and file index (the file ID) on Windows.
struct file_id {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  auto operator<=>(const file_id&) const = default;
};

// Returns who the file that `status` describes is.
inline file_id id_of(const file_status& status) {
  return {status.device, status.inode};
}

// How create_file() treats an existing name.
enum class create_mode {
  exclusive,  // fail with file_exists; nothing existing is touched
  truncate,   // create, or open an existing file and empty it
  existing    // open an existing file (a stream, a device) as it is; never create
};

// Opens the process's current working directory into `dir`.
std::error_code open_working_directory(directory& dir);

// Opens directory `path`, relative to `base` unless absolute, into `dir`.
std::error_code open_directory(const directory& base, const file_path& path, directory& dir);

// Opens `path` (relative to `base` unless absolute) for reading into `out`.
// Never blocks on a FIFO without a writer: check the kind with stat_file().
std::error_code open_for_reading(const directory& base, const file_path& path, file& out);

// Opens `path` (relative to `base` unless absolute) for writing into `out`,
// as `how` says. A file it creates gets exactly `permissions` from its first
// byte, or 0666 less the process's umask when `permissions` is empty; an
// existing file keeps its mode.
std::error_code create_file(const directory& base, const file_path& path, create_mode how,
                            std::optional<unsigned> permissions, file& out);

// Creates a new file in `dir` under a short fixed-length name with a random
// part (never an existing name), with `permissions` as in create_file(), and
// opens it for writing into `out`; sets `name` to its name in `dir`.
std::error_code create_temporary(const directory& dir, std::optional<unsigned> permissions,
                                 file& out, std::string& name);

// Creates a new directory in `dir` under a name made as create_temporary()
// makes one, open to its owner only (mode 0700 where the system has modes);
// sets `name` to its name in `dir`.
std::error_code create_temporary_directory(const directory& dir, std::string& name);

// Returns in `in_use` whether a temporary file that create_temporary() made,
// `path` relative to `dir`, is still held open by the process that made it.
// Touches nothing.
std::error_code temporary_in_use(const directory& dir, const file_path& path, bool& in_use);

// Takes an advisory lock on directory `dir` into `lock`, held until `lock`
// closes. While any process holds one (this one included), another fails
// with resource_unavailable_try_again and takes nothing. Makes no file.
std::error_code lock_directory(const directory& dir, directory_lock& lock);

// Takes a hold on the open file `f` into `hold`, for file_held() to see;
// the hold stays when `f` closes.
std::error_code hold_file(const file& f, file_hold& hold);

// Sets `held` to whether a live process holds the file `path` (relative to
// `dir`, a link not followed) with hold_file(). Touches nothing.
std::error_code file_held(const directory& dir, const file_path& path, bool& held);

// Makes every lock_directory() from now on fail with `error`, as on a file
// system without locks; an empty `error` ends that. For tests only.
void fail_directory_locks(std::error_code error);

// Sets `names` to the names of the entries of directory `path` (relative to
// `dir`), "." and ".." left out, in no particular order.
std::error_code list_directory(const directory& dir, const file_path& path,
                               std::vector<std::string>& names);

// Reads up to `size` bytes into `buffer`; sets `got` to their count, 0 only at
// the end of the file.
std::error_code read_some(file& in, char* buffer, std::size_t size, std::size_t& got);

// Moves the offset of `in` to byte `offset` from the start of the file.
std::error_code seek_file(file& in, std::uint64_t offset);

// Writes all of `bytes`, retrying short writes.
std::error_code write_all(file& out, std::string_view bytes);

// Writes all of pieces[0], pieces[1], ... in turn, as write_all() would
// write them joined, in as few calls to the system as it takes.
std::error_code write_all_pieces(file& out, std::span<const std::string_view> pieces);

// Writes all of `bytes` at byte `offset` of `out`, as write_all() does, for
// threads that each write their own part of one file at once; where
// write_all() would write next is then unknown.
std::error_code write_at(file& out, std::uint64_t offset, std::string_view bytes);

// Copies the rest of `from`, from its offset on, to `to` at its offset,
// inside the system (no byte passes through the process), and moves both
// offsets past what it copied; sets `copied` to that count. Fails where the
// system cannot copy these two files so (function_not_supported where it has
// no such copy at all), maybe after copying some: the caller then goes on
// with read_some() and write_all() from the offsets where it stopped. Where
// the system allows, starts writing what it copies to the storage device as
// it goes, without waiting, so that a flush that follows has less to wait for.
std::error_code copy_file_data(file& from, file& to, std::uint64_t& copied);

// Starts writing bytes [offset, offset + size) of `f` to the storage device
// and returns without waiting, so that a flush that follows has less to wait
// for; does nothing where the system has no such call. A failure shows when
// the file is flushed.
void start_write_back(file& f, std::uint64_t offset, std::uint64_t size);

// Lets the system drop the cached pages of regular file `path` (relative to
// `dir` unless absolute) where it is still the file `id`, as they hold
// nothing unwritten: the file stays as it is and is never read; a later
// read takes its bytes from the disk again. Does nothing where the name is
// another file, a link or no regular file, or the system has no such call.
void drop_cached_pages(const directory& dir, const file_path& path, const file_id& id);

// Flushes what was written to `f` (data and size) to the storage device.
std::error_code sync_file(file& f);

// Flushes the entries of `dir` (names created, renamed, removed) to the device.
std::error_code sync_directory(const directory& dir);

// Closes `f` and reports a failure of the close itself; `f` is closed after.
std::error_code close_file(file& f);

// Makes `to` a second name (hard link) of `from`, both in `dir`; an existing
// `to` is a file_exists failure and stays untouched.
std::error_code link_name(const directory& dir, const std::string& from, const std::string& to);

// Renames `from` to `to`, both relative to `dir`, replacing `to` atomically.
std::error_code rename_name(const directory& dir, const file_path& from, const file_path& to);

// Renames `from` to `to`, both relative to `dir`, only where `to` does not
// exist: an existing `to` is a file_exists failure and stays untouched.
std::error_code rename_new_name(const directory& dir, const file_path& from, const file_path& to);

// Removes the name `path` (relative to `dir`), never a directory.
std::error_code remove_name(const directory& dir, const file_path& path);

// Removes the empty directory `path` (relative to `dir`).
std::error_code remove_directory(const directory& dir, const file_path& path);

// Removes `path` (relative to `dir`), a file or an empty directory, only
// where it is still the file `id`: where another file has that name now, sets
// `other` and leaves it untouched. On Windows the check and the removal are
// one step; elsewhere they follow each other at once.
std::error_code remove_if_same(const directory& dir, const file_path& path, const file_id& id,
                               bool& other);

// Describes `path` (relative to `dir`) in `status`; with `follow_links` a
// symlink is described by what it points to. A name that does not exist is
// kind missing and no failure.
std::error_code stat_name(const directory& dir, const file_path& path, bool follow_links,
                          file_status& status);

// Describes the open file `f` in `status`.
std::error_code stat_file(const file& f, file_status& status);

// Sets `id` to who the open file `f` is.
std::error_code identify_file(const file& f, file_id& id);

// Sets `target` to the text of symlink `path` (relative to `dir`), as stored.
std::error_code read_link(const directory& dir, const file_path& path,
                          std::filesystem::path& target);

// Returns permission_denied when the real user (not the process's effective
// user, nor root's power to write anything) could not open the existing
// `path` (relative to `dir`, after links) for writing, or when it is marked
// read-only; success otherwise, also when `path` does not exist. Opens,
// creates and changes nothing.
std::error_code check_write_access(const directory& dir, const file_path& path);

#endif  // NATJOIN_PLATFORM_FILES_H_
