#ifndef NATJOIN_JOIN_LARGE_ARRAY_H_
#define NATJOIN_JOIN_LARGE_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory.h"

// A growable array of plain values (numbers, bytes) for the large arrays of
// an index, in memory from allocate_large. Unlike std::vector it keeps its
// room when emptied, so that an index built again reuses pages it already
// has, and the values that resize adds are left as the room holds them
// (zero the first time): the index writes each before it reads it.
template <class T>
class large_array {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  large_array() = default;
  ~large_array() { release(); }
  large_array(const large_array&) = delete;
  large_array& operator=(const large_array&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Empties the array and keeps its room.
  void clear() { size_ = 0; }

  // Returns how many values the array holds room for.
  std::size_t room() const { return room_; }

  // Trades values and room with `other`: memory one array was written in
  // is then used by the other without the system handing out fresh pages.
  void swap(large_array& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(room_, other.room_);
  }

  // Moves the values to room of their own, as many as they are, and gives
  // back the room they were in, when that room was written beyond them, up
  // to `written` values, by more than a few pages: the pages past the
  // values would stay held otherwise.
  void fit_written(std::size_t written) {
    constexpr std::size_t kFewPages = std::size_t{16} << 10;
    if (written <= size_ || (written - size_) * sizeof(T) < kFewPages) {
      return;
    }
    T* fitted = size_ > 0 ? static_cast<T*>(allocate_large(size_ * sizeof(T))) : nullptr;
    if (size_ > 0) {
      std::memcpy(fitted, data_, size_ * sizeof(T));
    }
    release();
    data_ = fitted;
    room_ = size_;
  }

  // Gives back its room and takes that of `other`, an array of values of
  // another type of the same size, as room for its own: empty, its values
  // left as the room holds them. `other` is then empty and holds no memory.
  template <class U>
  void take_room(large_array<U>& other) noexcept {
    static_assert(sizeof(U) == sizeof(T) && alignof(U) <= alignof(T));
    release();
    data_ = reinterpret_cast<T*>(other.data_);
    size_ = 0;
    room_ = other.room_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.room_ = 0;
  }

  // Makes room for `n` values; the values held stay.
  void reserve(std::size_t n) {
    if (n <= room_) {
      return;
    }
    if (n > SIZE_MAX / sizeof(T)) {
      throw std::bad_alloc();
    }
    T* bigger = static_cast<T*>(allocate_large(n * sizeof(T)));
    if (size_ > 0) {
      std::memcpy(bigger, data_, size_ * sizeof(T));
    }
    release();
    data_ = bigger;
    room_ = n;
  }

  // Makes the array `n` values long; see above for the values it adds.
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }

  // Makes the array `n` values long, each of them `value`.
  void assign(std::size_t n, T value) {
    resize(n);
    std::fill_n(data_, n, value);
  }

  // Adds `n` values, copied from `values`, at the end.
  void append(const T* values, std::size_t n) {
    if (n == 0) {
      return;
    }
    if (room_ - size_ < n) {
      reserve(std::max(size_ + n, room_ * 2));
    }
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }

  // Gives its room back: the array is then empty and holds no memory.
  void give_back() {
    release();
    size_ = 0;
  }

  void push_back(T value) {
    if (size_ == room_) {
      reserve(std::max<std::size_t>(1024, room_ * 2));
    }
    data_[size_++] = value;
  }

 private:
  template <class U>
  friend class large_array;

  void release() {
    if (data_ != nullptr) {
      release_large(data_, room_ * sizeof(T));
    }
    data_ = nullptr;
    room_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

#endif  // NATJOIN_JOIN_LARGE_ARRAY_H_
