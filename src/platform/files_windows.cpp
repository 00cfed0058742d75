#include "platform/files.h"

#include "platform/temporary_name.h"
#include "platform/write_limit.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/system_error_windows.h"
#include "platform/utf16_windows.h"

// Windows has no calls relative to a directory handle: a name relative to a
// directory is taken relative to the directory's present path, which the
// handle gives (GetFinalPathNameByHandleW), so a directory that is renamed
// while it is open keeps being the one used. Every file is opened sharing
// read, write and delete, so that natjoin's own clean-up can rename and
// remove a scratch file even where a handle to it is still open.

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code last_error() {
  return last_windows_error();
}

HANDLE handle_of(const directory& dir) {
  return reinterpret_cast<HANDLE>(dir.native());
}

HANDLE handle_of(const file& f) {
  return reinterpret_cast<HANDLE>(f.native());
}

// The full path each open directory handle was opened under: where the
// system cannot tell a handle's present path (Wine, for long paths), the
// path it had when it was opened is the best there is.
std::mutex opened_paths_lock;
std::unordered_map<std::intptr_t, std::wstring> opened_paths;

void remember_path(std::intptr_t handle, std::wstring path) {
  std::lock_guard<std::mutex> hold(opened_paths_lock);
  opened_paths[handle] = std::move(path);
}

void forget_path(std::intptr_t handle) {
  std::lock_guard<std::mutex> hold(opened_paths_lock);
  opened_paths.erase(handle);
}

std::wstring remembered_path(std::intptr_t handle) {
  std::lock_guard<std::mutex> hold(opened_paths_lock);
  auto found = opened_paths.find(handle);
  return found == opened_paths.end() ? std::wstring() : found->second;
}

// Returns the present path of the directory `dir`, without the "\\?\"
// prefix; empty when it cannot be told.
std::wstring directory_path(const directory& dir) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFinalPathNameByHandleW(handle_of(dir), path.data(),
                                           static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (size == 0) {
      path = remembered_path(dir.native());
      break;
    }
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(size + 1);
  }
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    return L"\\\\" + path.substr(8);
  }
  if (path.starts_with(L"\\\\?\\")) {
    return path.substr(4);
  }
  return path;
}

// Returns the path to hand to the Windows API for the relative `path` in the
// directory whose present path is `dir`.
std::wstring resolve_in(const std::wstring& dir, const std::filesystem::path& path) {
  // The system takes "." and ".." and "/" out, as it does for paths without
  // the long-path prefix.
  return api_path(std::filesystem::path(full_path(dir + L"\\" + path.native())));
}

// Returns the path to hand to the Windows API for `path` relative to `base`:
// `path` itself when it is rooted; empty (with the system's last error set)
// when `base` is not open or its path cannot be told.
std::wstring resolve(const directory& base, const file_path& path) {
  if (path.has_root_name() || path.has_root_directory()) {
    return api_path(path);
  }
  if (!base.is_open()) {
    SetLastError(ERROR_INVALID_HANDLE);  // a closed handle takes absolute paths only
    return {};
  }
  std::wstring dir = directory_path(base);
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return resolve_in(dir, path);
}

// Opens `path` relative to `base` with CreateFileW.
HANDLE open_handle(const directory& base, const file_path& path, DWORD access, DWORD disposition,
                   DWORD flags) {
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // no name, no file: not the directory itself
    return INVALID_HANDLE_VALUE;
  }
  std::wstring full = resolve(base, path);
  if (full.empty()) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(full.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

file_kind kind_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, bool link) {
  if (link) {
    return file_kind::symlink;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return file_kind::directory;
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return file_kind::regular;
    case FILE_TYPE_CHAR:
      return file_kind::char_device;
    case FILE_TYPE_PIPE:
      return file_kind::fifo;
    default:
      return file_kind::other;
  }
}

// Returns who the file that `info` describes is.
file_id id_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Describes the open `handle` in `status`; `link` when it is a reparse
// point opened as such.
std::error_code describe(HANDLE handle, bool link, file_status& status) {
  status = file_status{};
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    status.kind = type == FILE_TYPE_CHAR ? file_kind::char_device : file_kind::fifo;
    status.permissions = 0666;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    return last_error();
  }
  bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status.kind = kind_of(handle, info, link && reparse);
  // Windows knows only whether a file may be written.
  status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  file_id id = id_from(info);
  status.device = id.device;
  status.inode = id.index;
  return {};
}

std::error_code create_new(const directory& base, const file_path& path, file& out) {
  HANDLE handle = open_handle(base, path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

}  // namespace

std::wstring path_in_directory(const directory& dir, const std::string& name) {
  return resolve(dir, std::filesystem::path(to_utf16(name)));
}

std::vector<std::wstring> paths_in_directory(const directory& dir,
                                             const std::vector<std::string>& names) {
  std::wstring at = names.empty() ? std::wstring() : directory_path(dir);
  std::vector<std::wstring> paths;
  if (!at.empty()) {
    for (const std::string& name : names) {
      paths.push_back(resolve_in(at, std::filesystem::path(to_utf16(name))));
    }
  }
  return paths;
}

template <>
void owned_handle<directory_tag>::close_native() noexcept {
  if (is_open()) {
    forget_path(native());
    CloseHandle(reinterpret_cast<HANDLE>(release()));
  }
}

template <>
void owned_handle<file_tag>::close_native() noexcept {
  if (is_open()) {
    CloseHandle(reinterpret_cast<HANDLE>(release()));
  }
}

template <>
void owned_handle<lock_tag>::close_native() noexcept {
  if (is_open()) {
    CloseHandle(reinterpret_cast<HANDLE>(release()));  // the mutex goes with its last handle
  }
}

namespace {

// Opens the directory at `full`, a path for the Windows API, into `dir`.
std::error_code open_directory_at(const std::wstring& full, directory& dir) {
  HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  directory opened(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    return last_error();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return windows_error(ERROR_DIRECTORY);
  }
  remember_path(opened.native(), full_path(full.starts_with(L"\\\\?\\") ? full.substr(4) : full));
  dir = std::move(opened);
  return {};
}

}  // namespace

std::error_code open_working_directory(directory& dir) {
  return open_directory_at(full_path(L"."), dir);
}

std::error_code open_directory(const directory& base, const file_path& path, directory& dir) {
  if (path.empty()) {
    return windows_error(ERROR_FILE_NOT_FOUND);
  }
  std::wstring full = resolve(base, path);
  if (full.empty()) {
    return last_error();
  }
  return open_directory_at(full, dir);
}

std::error_code open_for_reading(const directory& base, const file_path& path, file& out) {
  HANDLE handle = open_handle(base, path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // A directory opens only so; reading it then fails, as on POSIX systems.
    handle = open_handle(base, path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

// Windows files carry no permission bits beyond read-only: a file natjoin
// creates is writable, whatever `permissions` ask for.
std::error_code create_file(const directory& base, const file_path& path, create_mode how,
                            std::optional<unsigned>, file& out) {
  if (how != create_mode::existing) {
    std::error_code error = create_new(base, path, out);
    if (!error || how == create_mode::exclusive || error != std::errc::file_exists) {
      return error;
    }
  }
  DWORD disposition = how == create_mode::truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
  HANDLE handle = open_handle(base, path, GENERIC_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  out = file(reinterpret_cast<std::intptr_t>(handle));
  return {};
}

std::error_code create_temporary(const directory& dir, std::optional<unsigned>, file& out,
                                 std::string& name) {
  return create_under_new_name(
      [&](const std::string& candidate) { return create_new(dir, candidate, out); }, name);
}

std::error_code create_temporary_directory(const directory& dir, std::string& name) {
  return create_under_new_name(
      [&](const std::string& candidate) {
        std::wstring full = resolve(dir, std::filesystem::path(to_utf16(candidate)));
        if (full.empty() || CreateDirectoryW(full.c_str(), nullptr) == 0) {
          return last_error();
        }
        return std::error_code();
      },
      name);
}

// The process that made a temporary file holds it open for writing: an open
// that will not share writing then fails.
std::error_code temporary_in_use(const directory& dir, const file_path& path, bool& in_use) {
  in_use = false;
  std::wstring full = resolve(dir, path);
  if (full.empty()) {
    return last_error();
  }
  HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      in_use = true;
      return {};
    }
    return last_error();
  }
  CloseHandle(handle);
  return {};
}

namespace {

// Returns the name of the mutex that stands for a hold on file `id`.
std::wstring hold_name(const file_id& id) {
  wchar_t name[80];
  swprintf(name, sizeof name / sizeof name[0], L"Global\\natjoin-file-%08lx-%08lx%08lx",
           static_cast<unsigned long>(id.device), static_cast<unsigned long>(id.index >> 32),
           static_cast<unsigned long>(id.index & 0xffffffffu));
  return name;
}

}  // namespace

// Windows has no advisory lock on a file that every opener could see
// without taking it: a named mutex stands for the hold, named after the
// file's ID, as lock_directory() does for a directory.
std::error_code hold_file(const file& f, file_hold& hold) {
  file_id id;
  if (std::error_code error = identify_file(f, id)) {
    return error;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, hold_name(id).c_str());
  if (mutex == nullptr) {
    return last_error();
  }
  hold = file_hold(reinterpret_cast<std::intptr_t>(mutex));
  return {};
}

std::error_code file_held(const directory& dir, const file_path& path, bool& held) {
  held = false;
  file_status status;
  if (std::error_code error = stat_name(dir, path, false, status)) {
    return error;
  }
  if (status.kind == file_kind::missing) {
    return windows_error(ERROR_FILE_NOT_FOUND);
  }
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, hold_name(id_of(status)).c_str());
  if (mutex != nullptr) {
    held = true;
    CloseHandle(mutex);
  }
  return {};
}

namespace {

std::error_code lock_failure;  // set by tests only

}  // namespace

void fail_directory_locks(std::error_code error) {
  lock_failure = error;
}

// Windows has no advisory lock on a directory: a named mutex stands for it,
// named after the directory's volume serial number and file id, so that
// every path to the directory finds the one mutex. The mutex lives while a
// handle to it is open.
std::error_code lock_directory(const directory& dir, directory_lock& lock) {
  if (lock_failure) {
    return lock_failure;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle_of(dir), &info) == 0) {
    return last_error();
  }
  wchar_t name[80];
  swprintf(name, sizeof name / sizeof name[0], L"Global\\natjoin-%08lx-%08lx%08lx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber),
           static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    return last_error();
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  lock = directory_lock(reinterpret_cast<std::intptr_t>(mutex));
  return {};
}

std::error_code list_directory(const directory& dir, const file_path& path,
                               std::vector<std::string>& names) {
  names.clear();
  std::wstring full = resolve(dir, path.empty() ? file_path(".") : path);
  if (full.empty()) {
    return last_error();
  }
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  std::error_code error;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(to_utf8(name));
    }
  } while (FindNextFileW(search, &found) != 0);
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    error = last_error();
  }
  FindClose(search);
  return error;
}

std::error_code read_some(file& in, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD read = 0;
  if (ReadFile(handle_of(in), buffer, want, &read, nullptr) == 0) {
    DWORD error = GetLastError();
    // A pipe whose writer is gone, or a file at its end: no more bytes.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle_of(in), &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    return windows_error(error);
  }
  got = read;
  return {};
}

std::error_code seek_file(file& in, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle_of(in), to, nullptr, FILE_BEGIN) == 0) {
    return last_error();
  }
  return {};
}

namespace {

// Writes all of `bytes` to `out`: where `at` is given, from byte *at of the
// file on, else where the file's pointer stands.
std::error_code write_through(file& out, std::string_view bytes, const std::uint64_t* at) {
  if (!take_write(bytes.size())) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t offset = at != nullptr ? *at : 0;
  while (left > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (WriteFile(handle_of(out), next, want, &written, at != nullptr ? &place : nullptr) == 0) {
      return last_error();
    }
    next += written;
    left -= written;
    offset += written;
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

// Windows gathers only page-sized pieces in one call: each piece is written
// on its own.
std::error_code write_all_pieces(file& out, std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (std::error_code error = write_through(out, piece, nullptr)) {
      return error;
    }
  }
  return {};
}

std::error_code copy_file_data(file&, file&, std::uint64_t& copied) {
  copied = 0;  // Windows copies whole files only: the caller reads and writes
  return std::make_error_code(std::errc::function_not_supported);
}

// Windows has no call that drops a file's cached pages.
void drop_cached_pages(const directory&, const file_path&, const file_id&) {}

// Windows has no call that starts a file's write-back without waiting for it.
void start_write_back(file&, std::uint64_t, std::uint64_t) {}

std::error_code sync_file(file& f) {
  // Only files on a disk have buffers to flush; a console or NUL has none.
  if (GetFileType(handle_of(f)) != FILE_TYPE_DISK) {
    return {};
  }
  if (FlushFileBuffers(handle_of(f)) == 0) {
    return last_error();
  }
  return {};
}

// Windows offers no flush of a directory's entries: its file systems keep
// their own journal of names created, renamed and removed.
std::error_code sync_directory(const directory&) {
  return {};
}

std::error_code close_file(file& f) {
  if (!f.is_open()) {
    return {};
  }
  if (CloseHandle(reinterpret_cast<HANDLE>(f.release())) == 0) {
    return last_error();
  }
  return {};
}

std::error_code link_name(const directory& dir, const std::string& from, const std::string& to) {
  std::wstring target = resolve(dir, std::filesystem::path(to_utf16(to)));
  std::wstring source = resolve(dir, std::filesystem::path(to_utf16(from)));
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr) == 0) {
    return last_error();
  }
  return {};
}

// Windows refuses to replace a file that another program holds open
// without sharing its deletion, and says only that access is denied: an
// open for deletion tells that case apart.
std::error_code rename_name(const directory& dir, const file_path& from, const file_path& to) {
  std::wstring target = resolve(dir, to);
  if (MoveFileExW(resolve(dir, from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
    return {};
  }
  std::error_code error = last_error();
  if (error == std::errc::permission_denied) {
    HANDLE held = CreateFileW(target.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
      return windows_error(ERROR_SHARING_VIOLATION);
    }
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
    }
  }
  return error;
}

std::error_code rename_new_name(const directory& dir, const file_path& from, const file_path& to) {
  if (MoveFileExW(resolve(dir, from).c_str(), resolve(dir, to).c_str(), 0) == 0) {
    if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return last_error();
  }
  return {};
}

std::error_code remove_name(const directory& dir, const file_path& path) {
  if (DeleteFileW(resolve(dir, path).c_str()) == 0) {
    return last_error();
  }
  return {};
}

std::error_code remove_directory(const directory& dir, const file_path& path) {
  if (RemoveDirectoryW(resolve(dir, path).c_str()) == 0) {
    return last_error();
  }
  return {};
}

// The name is opened for deletion, the file it names is checked, and the
// handle then marks that very file for deletion: nothing can come between.
std::error_code remove_if_same(const directory& dir, const file_path& path, const file_id& id,
                               bool& other) {
  other = false;
  HANDLE handle = open_handle(dir, path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  std::error_code error;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_DISPOSITION_INFO gone{TRUE};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    error = last_error();
  } else if (id_from(info) != id) {
    other = true;
  } else if (SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone) == 0) {
    error = last_error();
  }
  CloseHandle(handle);
  return error;
}

std::error_code stat_name(const directory& dir, const file_path& path, bool follow_links,
                          file_status& status) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = open_handle(dir, path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      status = file_status{};
      return {};
    }
    return windows_error(error);
  }
  std::error_code error = describe(handle, !follow_links, status);
  CloseHandle(handle);
  return error;
}

std::error_code stat_file(const file& f, file_status& status) {
  return describe(handle_of(f), false, status);
}

std::error_code identify_file(const file& f, file_id& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle_of(f), &info) == 0) {
    return last_error();
  }
  id = id_from(info);
  return {};
}

// Windows stores a link's target in a reparse point; the path it leads to,
// as the system resolves it, names the same file.
std::error_code read_link(const directory& dir, const file_path& path,
                          std::filesystem::path& target) {
  directory linked;
  HANDLE handle =
      open_handle(dir, path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  linked = directory(reinterpret_cast<std::intptr_t>(handle));
  target = std::filesystem::path(directory_path(linked));
  return {};
}

// A file with the read-only attribute, or one whose access list denies the
// user writing, is refused; a file another program holds open without
// sharing is left for the write itself to report.
std::error_code check_write_access(const directory& dir, const file_path& path) {
  file_status status;
  if (stat_name(dir, path, true, status) || status.kind != file_kind::regular) {
    return {};
  }
  if ((status.permissions & 0200) == 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  HANDLE handle = open_handle(dir, path, FILE_WRITE_DATA, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_ACCESS_DENIED
               ? std::make_error_code(std::errc::permission_denied)
               : std::error_code{};
  }
  CloseHandle(handle);
  return {};
}
