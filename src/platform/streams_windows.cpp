/*
 * Opens, renames and removes files through wide-character calls, each path first going through
 * api_path so that long ones are accepted. Opening reports a failure through errno: the C runtime
 * sets it for the plain modes, and set_errno translates the Windows error when create_new calls
 * CreateFileW itself. Renaming and removing return the Windows code in the system category
 * instead.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/utf16_windows.h"

namespace {

// Sets errno from the Windows error of a failed create.
void set_errno(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    default:
      errno = EIO;
  }
}

// Creates `path` only where nothing of that name exists: the C runtime's
// "x" mode does not refuse an existing file here.
std::FILE* create_new(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read before GetFileAttributesW below, which may change the thread's last error.
    DWORD error = GetLastError();
    // A directory of that name refuses access rather than saying it exists.
    bool taken =
        error == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    set_errno(taken ? ERROR_ALREADY_EXISTS : error);
    return nullptr;
  }
  // On success the descriptor owns the handle, so a later failure closes only the descriptor;
  // until then the handle has to be closed by itself.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    errno = EIO;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
  }
  return file;
}

}  // namespace

std::FILE* open_stream(const std::filesystem::path& path, stream_mode mode) {
  std::wstring wide = api_path(path);
  switch (mode) {
    case stream_mode::read:
      return _wfopen(wide.c_str(), L"rb");
    case stream_mode::write:
      return _wfopen(wide.c_str(), L"wb");
    case stream_mode::write_new:
      return create_new(wide);
  }
  return nullptr;
}

std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
  if (MoveFileExW(api_path(from).c_str(), api_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(api_path(path).c_str()) == 0) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  return {};
}
