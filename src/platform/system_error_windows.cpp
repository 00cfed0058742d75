#include "platform/system_error_windows.h"

#include <windows.h>

#include <string>

#include "platform/utf16_windows.h"

namespace {

// Windows' errors with the system's text in English (the display language
// where the system has no English text), as UTF-8 on one line.
class english_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    // The system's own text speaks of "the process", which the user never sees.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      return "another program is using the file";
    }
    for (DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
      wchar_t* text = nullptr;
      DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, static_cast<DWORD>(code), language,
                                  reinterpret_cast<LPWSTR>(&text), 0, nullptr);
      if (size != 0) {
        std::wstring line(text, size);
        LocalFree(text);
        // The system's text ends with a full stop and blanks; natjoin's lines do not.
        while (!line.empty() && (line.back() == L' ' || line.back() == L'.' ||
                                 line.back() == L'\r' || line.back() == L'\n')) {
          line.pop_back();
        }
        return to_utf8(line);
      }
    }
    return "Windows error " + std::to_string(code);
  }

  // The system category knows which Windows codes match a std::errc value, so a code kept in this
  // category still compares equal to its portable condition.
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

const english_category& english() {
  // Categories are compared by address and an error_code holds only a pointer to its own, so there
  // is one instance, which outlives the call.
  static const english_category category;
  return category;
}

}  // namespace

std::error_code windows_error(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS:
      return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      return std::error_code(static_cast<int>(code), english());
  }
}

std::error_code last_windows_error() {
  return windows_error(GetLastError());
}
