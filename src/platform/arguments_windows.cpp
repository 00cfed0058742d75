/*
 * Splits the system's own UTF-16 command line, falling back to argv only when that fails.
 */
#include "platform/arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/utf16_windows.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);  // the ANSI form is all there is
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(to_utf8(wide[i]));
  }
  // The pointers and their strings share one block, so this single call, after the last
  // conversion, frees them all.
  LocalFree(wide);
  return args;
}

bool is_system_help_switch(const std::string& arg) {
  return arg == "/?";
}

std::string manual_line() {
  return "Full manual: natjoin-manual.txt, which comes with natjoin.exe in its zip.\n";
}
