#ifndef NATJOIN_IO_BYTE_MARKS_H_
#define NATJOIN_IO_BYTE_MARKS_H_

// Finding bytes eight at a time: a word of eight bytes is read at once and
// each byte equal to the one sought is marked by its high bit, so that a
// scan of many short lines takes a few steps per word rather than a call
// per line. On a little-endian machine the first byte of the word is its
// lowest; where the machine is not, callers scan byte by byte.

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr bool kWordScan = std::endian::native == std::endian::little;

// Returns the eight bytes at `p` as one word, the first in the lowest bits
// on a little-endian machine.
inline std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Returns the high bit of each byte of `word` that equals `byte`, and no
// other bit.
inline std::uint64_t marks_of(std::uint64_t word, char byte) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return ~(((x & kLows) + kLows) | x | kLows);
}

// Returns how many bytes `marks` marks: a multiplication sums the marks
// into the top byte, where a count of bits would be a call to a library
// routine on processors without an instruction for it.
inline int marked(std::uint64_t marks) {
  return static_cast<int>(((marks >> 7) * 0x0101010101010101) >> 56);
}

// Returns the position in its word of the first byte `marks` marks (not 0).
inline int first_marked(std::uint64_t marks) {
  return std::countr_zero(marks) / 8;
}

#endif  // NATJOIN_IO_BYTE_MARKS_H_
