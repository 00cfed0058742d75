#ifndef NATJOIN_IO_UTF8_PATH_H_
#define NATJOIN_IO_UTF8_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

// Paths are UTF-8 text inside natjoin. A std::filesystem::path made from a
// plain std::string would read it in the system's narrow encoding, which on
// Windows is not UTF-8; these two convert explicitly.

// Returns the path that the UTF-8 text `text` names.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Returns `path` as UTF-8 text.
inline std::string utf8_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#endif  // NATJOIN_IO_UTF8_PATH_H_
