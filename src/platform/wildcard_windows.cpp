#include "platform/wildcard.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/utf16_windows.h"

namespace {

bool has_pattern(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

// Returns `text` in lower case, as the file system compares names.
std::wstring folded(std::wstring text) {
  if (!text.empty()) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

// Matches the bracket expression that starts at pattern[at] ("[abc]",
// "[a-z]", "[!a]" or "[^a]") against `c`. Returns false when the bracket is
// never closed (it then stands for itself); else sets `matched` and `next`
// to the index after its "]".
bool match_bracket(std::wstring_view pattern, std::size_t at, wchar_t c, bool& matched,
                   std::size_t& next) {
  std::size_t i = at + 1;
  bool negated = i < pattern.size() && (pattern[i] == L'!' || pattern[i] == L'^');
  if (negated) {
    ++i;
  }
  bool found = false;
  for (bool first = true; i < pattern.size() && (first || pattern[i] != L']'); first = false) {
    wchar_t low = pattern[i];
    wchar_t high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == L'-' && pattern[i + 2] != L']') {
      high = pattern[i + 2];
      i += 2;
    }
    found = found || (low <= c && c <= high);
    ++i;
  }
  if (i >= pattern.size()) {
    return false;
  }
  matched = found != negated;
  next = i + 1;
  return true;
}

// Matches a whole file name against a pattern of "*", "?" and "[...]",
// both folded. A name that starts with "." is matched only by a pattern that
// starts with "." itself.
bool matches(std::wstring_view pattern, std::wstring_view name) {
  if (!name.empty() && name[0] == L'.' && (pattern.empty() || pattern[0] != L'.')) {
    return false;
  }
  std::size_t p = 0, n = 0;
  std::size_t star = std::wstring_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == L'*') {
        star = ++p;
        star_n = n;
        continue;
      }
      bool ok = false;
      std::size_t next = p + 1;
      if (pattern[p] == L'?') {
        ok = true;
      } else if (pattern[p] != L'[' || !match_bracket(pattern, p, name[n], ok, next)) {
        ok = pattern[p] == name[n];
      }
      if (ok) {
        p = next;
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
    if (i > 0 && has_pattern(name) && !has_pattern(dir)) {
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
