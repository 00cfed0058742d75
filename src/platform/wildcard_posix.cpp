#include "platform/wildcard.h"

#include <glob.h>

namespace {

bool has_pattern(const std::string& arg) {
  return arg.find_first_of("*?[") != std::string::npos;
}

}  // namespace

std::vector<std::string> expand_wildcards(const std::vector<std::string>& in) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& arg = in[i];
    if (i == 0 || !has_pattern(arg)) {
      args.push_back(arg);
      continue;
    }
    glob_t found{};
    if (glob(arg.c_str(), 0, nullptr, &found) == 0) {
      for (std::size_t k = 0; k < found.gl_pathc; ++k) {
        args.emplace_back(found.gl_pathv[k]);
      }
    } else {
      args.push_back(arg);
    }
    globfree(&found);
  }
  return args;
}
