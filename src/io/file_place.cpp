/*
 * Resolves a path into an open directory and one name inside it, so that callers can work on the
 * name relative to that handle. place_of splits off the last name and opens the rest;
 * final_place_of repeats this for each link target, with the link's own directory as the new base.
 * After a failure the output place may be partly set or stop midway along the links.
 */
#include "io/file_place.h"

#include "io/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// How many links final_place_of follows before it gives up, as the system does.
constexpr int kMostLinks = 40;

}  // namespace

std::error_code place_of(const directory& base, const file_path& path, file_place& place) {
  if (path.empty()) {
    // No name names no file: the system's own failure for it, in its words.
    directory none;
    std::error_code error = open_directory(base, path, none);
    return error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  std::string name = utf8_text(path.filename());
  if (name.empty() || name == "." || name == "..") {
    return std::make_error_code(std::errc::is_a_directory);
  }
  fs::path parent = path.parent_path();
  // A bare name such as "x" has an empty parent, so "." opens `base` itself.
  if (std::error_code error = open_directory(base, parent.empty() ? "." : parent, place.dir)) {
    return error;
  }
  place.name = name;
  return {};
}

std::error_code final_place_of(const directory& base, const file_path& path, file_place& place) {
  if (std::error_code error = place_of(base, path, place)) {
    return error;
  }
  for (int links = 0;; ++links) {
    file_status status;
    if (std::error_code error = stat_name(place.dir, place.name, false, status)) {
      return error;
    }
    if (status.kind != file_kind::symlink) {
      return {};
    }
    // Tested only after the name proves to be a link: 40 links ending in a file pass, a 41st
    // fails.
    if (links == kMostLinks) {
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    fs::path target;
    if (std::error_code error = read_link(place.dir, place.name, target)) {
      return error;
    }
    // A relative target is taken in the directory that holds the link.
    file_place next;
    // place.dir is the base being read here, so the result needs its own object until the move.
    if (std::error_code error = place_of(place.dir, target, next)) {
      return error;
    }
    place = std::move(next);
  }
}

bool same_directory(const directory& a, const directory& b) {
  file_status first, second;
  // A failed stat of either handle also gives false.
  return !stat_name(a, ".", true, first) && !stat_name(b, ".", true, second) &&
         same_file(first, second);
}

std::string kind_text(file_kind kind) {
  switch (kind) {
    case file_kind::missing:
      return "missing";
    case file_kind::regular:
      return "a regular file";
    case file_kind::directory:
      return "a directory";
    case file_kind::fifo:
      return "a FIFO";
    case file_kind::char_device:
      return "a character device";
    case file_kind::block_device:
      return "a block device";
    case file_kind::socket:
      return "a socket";
    case file_kind::symlink:
      return "a symbolic link";
    case file_kind::other:
      break;
  }
  return "an unknown kind of file";
}
