#ifndef NATJOIN_PLATFORM_MAPPING_H_
#define NATJOIN_PLATFORM_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

// Bytes of a file seen where they lie: a read-only mapping of the file's
// pages, or, where the system cannot map them, a copy read into memory.
// Move-only; the mapping ends when its owner goes. A mapped file must not
// shrink while it is seen.
class file_view {
 public:
  file_view() = default;
  file_view(file_view&& other) noexcept { take(other); }
  file_view& operator=(file_view&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  file_view(const file_view&) = delete;
  file_view& operator=(const file_view&) = delete;
  ~file_view() { reset(); }

  // The bytes seen, valid while this view lives and is not reset.
  std::string_view bytes() const { return {data_, size_}; }
  // Whether the bytes are the file's own pages rather than a copy.
  bool mapped() const { return base_ != nullptr; }
  // Ends the mapping or frees the copy; bytes() is empty after.
  void reset() noexcept;

 private:
  friend std::error_code view_file(file& f, std::uint64_t offset, std::size_t size, bool may_map,
                                   file_view& view);
  void take(file_view& other) noexcept;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  void* base_ = nullptr;  // the start of the mapping, at a page boundary
  std::size_t mapped_ = 0;
  std::vector<char> copy_;
};

// Sets `view` to bytes [offset, offset + size) of `f`, opened for reading:
// mapped read-only when `may_map` and the system can, else read into memory
// from `f` (whose offset then moves past them). Fails only when they cannot
// be read; a range past the end of the file is an invalid_argument failure.
// `view` is reset first, and stays empty on a failure.
std::error_code view_file(file& f, std::uint64_t offset, std::size_t size, bool may_map,
                          file_view& view);

// The system's part of the views above, one implementation for each system.
// Returns the boundary a mapping starts at (a page, or Windows' allocation
// granularity).
std::uint64_t map_granularity();
// Maps `size` bytes of `f` from `start` (a multiple of map_granularity())
// read-only; returns nullptr where the system cannot. Leaves `f` as it is.
void* map_pages(file& f, std::uint64_t start, std::size_t size);
// Ends the mapping of `size` bytes at `base` that map_pages() made.
void unmap_pages(void* base, std::size_t size) noexcept;

#endif  // NATJOIN_PLATFORM_MAPPING_H_
