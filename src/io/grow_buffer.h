#ifndef NATJOIN_IO_GROW_BUFFER_H_
#define NATJOIN_IO_GROW_BUFFER_H_

#include <cstddef>
#include <cstdlib>
#include <new>

// Bytes in memory that grow in place where they can: a larger size has the
// C library extend the block (moving a large block's pages rather than
// copying them) instead of copying it into a new one while the old is
// still held, so that a buffer grown to hold a long line takes its own
// size, not half as much again. Bytes added are not cleared.
class grow_buffer {
 public:
  grow_buffer() = default;
  grow_buffer(const grow_buffer&) = delete;
  grow_buffer& operator=(const grow_buffer&) = delete;
  ~grow_buffer() { std::free(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t i) { return data_[i]; }
  const char& operator[](std::size_t i) const { return data_[i]; }

  // Sets the size to `bytes`, keeping the bytes below it; throws
  // std::bad_alloc when the memory is not there.
  void resize(std::size_t bytes) {
    if (bytes == size_) {
      return;
    }
    void* grown = std::realloc(data_, bytes > 0 ? bytes : 1);
    if (grown == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<char*>(grown);
    size_ = bytes;
  }

  // Gives the memory back whole (a size of 0 would keep a byte's block in
  // its place): the size is then 0.
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

#endif  // NATJOIN_IO_GROW_BUFFER_H_
