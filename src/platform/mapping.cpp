#include "platform/mapping.h"

// What both systems share: the checks of a range, the copy where a range
// cannot be mapped, and handing a view on. The system's own part, in
// mapping_posix.cpp and mapping_windows.cpp, maps and unmaps pages.

namespace {

// Reads bytes [offset, offset + size) of `f` into `copy`.
std::error_code read_range(file& f, std::uint64_t offset, std::size_t size,
                           std::vector<char>& copy) {
  copy.resize(size);
  if (std::error_code error = seek_file(f, offset)) {
    return error;
  }
  for (std::size_t done = 0; done < size;) {
    std::size_t got = 0;
    if (std::error_code error = read_some(f, copy.data() + done, size - done, got)) {
      return error;
    }
    if (got == 0) {
      return std::make_error_code(std::errc::invalid_argument);  // the file is shorter
    }
    done += got;
  }
  return {};
}

}  // namespace

void file_view::reset() noexcept {
  if (base_ != nullptr) {
    unmap_pages(base_, mapped_);
  }
  data_ = nullptr;
  size_ = 0;
  base_ = nullptr;
  mapped_ = 0;
  copy_ = std::vector<char>();
}

void file_view::take(file_view& other) noexcept {
  data_ = other.data_;
  size_ = other.size_;
  base_ = other.base_;
  mapped_ = other.mapped_;
  copy_ = std::move(other.copy_);
  other.data_ = nullptr;
  other.size_ = 0;
  other.base_ = nullptr;
  other.mapped_ = 0;
}

std::error_code view_file(file& f, std::uint64_t offset, std::size_t size, bool may_map,
                          file_view& view) {
  view.reset();
  file_status status;
  if (std::error_code error = stat_file(f, status)) {
    return error;
  }
  if (offset > status.size || size > status.size - offset) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (size == 0) {
    return {};
  }
  const std::uint64_t start = offset - offset % map_granularity();
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  if (may_map) {
    if (void* base = map_pages(f, start, lead + size); base != nullptr) {
      view.base_ = base;
      view.mapped_ = lead + size;
      view.data_ = static_cast<const char*>(base) + lead;
      view.size_ = size;
      return {};
    }
  }
  if (std::error_code error = read_range(f, offset, size, view.copy_)) {
    view.reset();
    return error;
  }
  view.data_ = view.copy_.data();
  view.size_ = size;
  return {};
}
