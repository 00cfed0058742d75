#include "platform/file_names.h"

std::string file_name_problem(std::string_view file) {
  if (file.find('/') != std::string_view::npos || file.find('\0') != std::string_view::npos) {
    return "is not a plain file name";
  }
  return {};
}

std::string file_name_key(std::string_view name) {
  return std::string(name);
}

bool file_name_text(std::string_view bytes, std::string& text) {
  text = std::string(bytes);
  return true;
}
