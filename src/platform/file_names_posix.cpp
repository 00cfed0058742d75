/*
 * Handles names as plain bytes, with no case folding, conversion or look at the disk.
 */
#include "platform/file_names.h"

std::string file_name_problem(std::string_view file) {
  // A NUL byte would cut the name short wherever it is passed on as a C string.
  if (file.find('/') != std::string_view::npos || file.find('\0') != std::string_view::npos) {
    return "is not a plain file name";
  }
  return {};
}

// A device is a file of its own on POSIX systems, under its own path.
std::string output_name_problem(std::string_view) {
  return {};
}

std::string file_name_key(std::string_view name) {
  return std::string(name);
}

bool file_name_text(std::string_view bytes, std::string& text) {
  text = std::string(bytes);
  return true;
}

std::string removal_command(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files) {
  // After "--" a name that starts with "-" is not read as an option; folder "a" and file "b" give
  // "rm -r -- a b".
  std::string command = "rm -r --";
  for (const auto* names : {&folders, &files}) {
    for (const std::string& name : *names) {
      command += " " + name;
    }
  }
  return command;
}
