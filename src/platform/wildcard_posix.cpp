/*
 * Expands arguments through glob, adding to `args` and `patterns` together so that their indexes
 * stay in step.
 */
#include "platform/wildcard.h"

#include <glob.h>

namespace {

bool has_pattern(const std::string& arg) {
  return arg.find_first_of("*?[") != std::string::npos;
}

}  // namespace

command_line expand_wildcards(const std::vector<std::string>& in) {
  command_line cmd;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& arg = in[i];
    glob_t found{};
    // With flags 0, glob sorts the names and returns an error when nothing matches, which keeps
    // the argument as typed.
    if (i > 0 && has_pattern(arg) && glob(arg.c_str(), 0, nullptr, &found) == 0) {
      for (std::size_t k = 0; k < found.gl_pathc; ++k) {
        cmd.args.emplace_back(found.gl_pathv[k]);
        cmd.patterns.push_back(arg);
      }
    } else {
      cmd.args.push_back(arg);
      cmd.patterns.emplace_back();
    }
    globfree(&found);
  }
  return cmd;
}
