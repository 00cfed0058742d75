#include "platform/file_names.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/utf16_windows.h"

namespace {

// The names Windows keeps for devices in every directory, whatever follows
// the first "." ("CON.txt" is the console): COM and LPT take the superscript
// digits too, and CONIN$ and CONOUT$ are the console's input and output.
constexpr std::array<std::string_view, 30> kDevices = {
    "CON",  "PRN",         "AUX",         "NUL",         "COM1",   "COM2",
    "COM3", "COM4",        "COM5",        "COM6",        "COM7",   "COM8",
    "COM9", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT1",   "LPT2",
    "LPT3", "LPT4",        "LPT5",        "LPT6",        "LPT7",   "LPT8",
    "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3", "CONIN$", "CONOUT$"};

// Returns `path` as Windows takes it before it looks a name up: "/" read as
// "\\", and the dots and blanks that end each name dropped ("out.txt. " is
// "out.txt"); "." and ".." stay as they are.
std::string windows_form(std::string_view path) {
  std::string form;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') {
      continue;
    }
    std::string_view name = path.substr(start, i - start);
    if (name != "." && name != "..") {
      name = name.substr(0, name.find_last_not_of(". ") + 1);
    }
    form += name;
    if (i < path.size()) {
      form += '\\';
    }
    start = i + 1;
  }
  return form;
}

bool is_refused_character(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// Whether Windows takes the file name `file` for a device. The device part
// is what stands before the first ".", blanks at its end aside.
bool names_device(std::string_view file) {
  std::string_view stem = file.substr(0, file.find('.'));
  stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
  std::string upper = file_name_key(stem);
  return std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end();
}

}  // namespace

std::string file_name_problem(std::string_view file) {
  for (char c : file) {
    if (is_refused_character(c)) {
      return "is not a plain file name";
    }
  }
  return names_device(file) ? "is a device name on Windows" : "";
}

std::string output_name_problem(std::string_view path) {
  std::string_view last = path.substr(path.find_last_of("/\\:") + 1);
  if (!names_device(last)) {
    return {};
  }
  auto bare = [&](std::string_view device) {
    return std::equal(last.begin(), last.end(), device.begin(), device.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  };
  if (std::any_of(kDevices.begin(), kDevices.end(), bare)) {
    return {};
  }
  return "is a device name on Windows";
}

std::string file_name_key(std::string_view name) {
  std::wstring wide = to_utf16(windows_form(name));
  if (!wide.empty()) {
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return to_utf8(wide);
}

bool file_name_text(std::string_view bytes, std::string& text) {
  if (bytes.empty()) {
    text.clear();
    return true;
  }
  int size = static_cast<int>(bytes.size());
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) != 0) {
    text = std::string(bytes);
    return true;
  }
  int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length == 0) {
    return false;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  text = to_utf8(wide);
  return true;
}

// A command for cmd.exe: rmdir for the folders, then del for the files.
std::string removal_command(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files) {
  std::string command;
  auto add = [&](const char* verb, const std::vector<std::string>& names) {
    if (names.empty()) {
      return;
    }
    command += command.empty() ? verb : std::string(" & ") + verb;
    for (const std::string& name : names) {
      command += " " + name;
    }
  };
  add("rmdir /s /q", folders);
  add("del /q", files);
  return command;
}
