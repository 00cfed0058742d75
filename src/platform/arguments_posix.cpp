/*
 * Copies argv unchanged and knows no extra help switch.
 */
#include "platform/arguments.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool is_system_help_switch(const std::string&) {
  return false;
}
