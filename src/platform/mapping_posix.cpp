#include "platform/mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Returns the size of the pages a mapping starts at.
std::uint64_t page_size() {
  static const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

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
    ::munmap(base_, mapped_);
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
  const std::uint64_t start = offset - offset % page_size();
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  if (may_map && static_cast<std::uint64_t>(static_cast<off_t>(start)) == start) {
    void* base = ::mmap(nullptr, lead + size, PROT_READ, MAP_SHARED, static_cast<int>(f.native()),
                        static_cast<off_t>(start));
    if (base != MAP_FAILED) {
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
