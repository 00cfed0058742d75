/*
 * Reads and writes single files and whole directory trees for the tests. Files are opened in
 * binary mode, so comparisons see the exact bytes, line ends included. read_tree and write_tree
 * share the file_tree form, in which a trailing "/" marks a directory.
 */
#include "support/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "io/utf8_path.h"
#include "platform/line_end.h"

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream text;
  // An empty file sets the fail bit of `text` here, but the string returned is still correctly
  // empty.
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Closing flushes the buffer, so the check below also catches errors that show up only then.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string native_lines(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') {
      lines += kLineEnd;
    } else {
      lines += c;
    }
  }
  return lines;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  // Directory iteration has no fixed order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

file_tree read_tree(const fs::path& dir) {
  file_tree tree;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = utf8_text(entry.path().lexically_relative(dir).generic_u8string());
    // symlink_status looks at the link itself, so a link to a file is not read as that file.
    fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) {
      tree[name + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      tree[name] = read_file(entry.path());
    } else {
      tree[name] = kSpecialEntry;
    }
  }
  return tree;
}

void write_tree(const fs::path& dir, const file_tree& tree) {
  for (const auto& [name, content] : tree) {
    fs::path path = dir / utf8_path(name);
    if (name.ends_with('/')) {
      fs::create_directories(path);
    } else {
      // A tree may list "a/b.txt" without "a/", so the parent is made here.
      fs::create_directories(path.parent_path());
      write_file(path, content);
    }
  }
}
