#include "platform/wildcard.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/utf16_windows.h"

namespace {

bool has_pattern(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// Returns `text` in lower case, as the file system compares names.
std::wstring folded(std::wstring text) {
  if (!text.empty()) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

// Matches a whole file name against a pattern of "*" and "?", both
// folded; every other character stands for itself. A name that starts with
// "." is no hidden file on Windows: "*" matches it as any other.
bool matches_exactly(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::wstring_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == L'*') {
        star = ++p;
        star_n = n;
        continue;
      }
      if (pattern[p] == L'?' || pattern[p] == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::wstring_view::npos) {
      return false;
    }
    p = star;  // let the last "*" take one more character
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == L'*') {
    ++p;
  }
  return p == pattern.size();
}

// Matches as matches_exactly(), but as the console does: a pattern that
// ends in ".*" also matches a name without that part, so "*.*" matches
// every name and "data.*" matches "data".
bool matches(std::wstring_view pattern, std::wstring_view name) {
  if (matches_exactly(pattern, name)) {
    return true;
  }
  return pattern.ends_with(L".*") && matches_exactly(pattern.substr(0, pattern.size() - 2), name);
}

// Appends to `args` the names, directory part included, of the entries of
// directory `dir` ("" for the working directory) that match `pattern`.
void add_matches(const std::string& dir, const std::string& pattern,
                 std::vector<std::string>& args) {
  std::wstring wanted = folded(to_utf16(pattern));
  std::wstring search = api_path(std::filesystem::path(to_utf16(dir + "*")));
  WIN32_FIND_DATAW entry;
  HANDLE find =
      FindFirstFileExW(search.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    std::wstring_view name(entry.cFileName);
    if (name != L"." && name != L".." && matches(wanted, folded(std::wstring(name)))) {
      args.push_back(dir + to_utf8(name));
    }
  } while (FindNextFileW(find, &entry) != 0);
  FindClose(find);
}

}  // namespace

command_line expand_wildcards(const std::vector<std::string>& in) {
  command_line cmd;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& arg = in[i];
    std::size_t cut = arg.find_last_of("/\\:") + 1;  // 0 when there is no directory part
    std::string dir = arg.substr(0, cut);
    std::string name = arg.substr(cut);
    std::vector<std::string> found;
    // "/?" is the help switch, never a pattern for one-letter names in the root.
    if (i > 0 && has_pattern(name) && !has_pattern(dir) && arg != "/?") {
      add_matches(dir, name, found);
      std::sort(found.begin(), found.end());
    }
    if (found.empty()) {
      cmd.args.push_back(arg);
      cmd.patterns.emplace_back();
    }
    for (std::string& match : found) {
      cmd.args.push_back(std::move(match));
      cmd.patterns.push_back(arg);
    }
  }
  return cmd;
}
