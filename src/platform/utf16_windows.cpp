/*
 * Converts between UTF-8 and UTF-16 and prepares paths for the Windows API. Both conversions call
 * the system twice, first for the length, then to fill a string of that size. api_path resolves a
 * long path through full_path first, because the system does not normalize a path that has the
 * prefix.
 */
#include "platform/utf16_windows.h"

#include <windows.h>

std::wstring to_utf16(std::string_view text) {
  // The system call treats a length of 0 as an error.
  if (text.empty()) {
    return {};
  }
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

namespace {

// Paths from this many characters on get the prefix: a directory's own path
// must leave room for a file name of 12 characters within 260.
constexpr std::size_t kLongPath = 248;

}  // namespace

std::wstring full_path(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return path;
  }
  std::wstring full(size, L'\0');
  // The first size counts the closing NUL and this one does not, so resize drops it: "C:\a" gives
  // 5, then 4.
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return full;
}

std::wstring api_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.size() < kLongPath || native.starts_with(L"\\\\?\\")) {
    return native;
  }
  std::wstring full = full_path(native);
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  return L"\\\\?\\" + full;
}
