/*
 * Copies the first argc entries of argv byte for byte; the other answers are fixed.
 */
#include "platform/arguments.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool is_system_help_switch(const std::string&) {
  return false;
}

std::string manual_line() {
  return "Full manual: man natjoin (in the source tree: man -l man/natjoin.1).\n";
}
