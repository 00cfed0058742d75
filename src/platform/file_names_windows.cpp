#include "platform/file_names.h"

#include <windows.h>

#include <array>

#include "platform/utf16_windows.h"

namespace {

// The names Windows keeps for devices in every directory, whatever follows
// the first "." ("CON.txt" is the console).
constexpr std::array<std::string_view, 22> kDevices = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_refused_character(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

}  // namespace

std::string file_name_problem(std::string_view file) {
  for (char c : file) {
    if (is_refused_character(c)) {
      return "is not a plain file name";
    }
  }
  // The device part is what stands before the first ".", blanks at its end aside.
  std::string_view stem = file.substr(0, file.find('.'));
  stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
  std::string upper = file_name_key(stem);
  for (std::string_view device : kDevices) {
    if (upper == device) {
      return "is a device name on Windows";
    }
  }
  return {};
}

std::string file_name_key(std::string_view name) {
  std::wstring wide = to_utf16(name);
  if (!wide.empty()) {
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return to_utf8(wide);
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
