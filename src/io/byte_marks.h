#ifndef NATJOIN_IO_BYTE_MARKS_H_
#define NATJOIN_IO_BYTE_MARKS_H_

// Finding bytes eight at a time: a word of eight bytes is read at once and
// each byte equal to the one sought is marked by its high bit, so that a
// scan of many short lines takes a few steps per word rather than a call
// per line. On a little-endian machine the first byte of the word is its
// lowest; where the machine is not, callers scan byte by byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Returns a bit for each of the 64 bytes at `p` that equals `byte`, bit i
// for byte i, eight bytes at a time: each word's marks are gathered into
// one byte by a multiplication.
inline std::uint64_t word_bits_of(const char* p, char byte) {
  std::uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t lows = marks_of(word_at(p + 8 * k), byte) >> 7;
    bits |= (lows * 0x0102040810204080 >> 56) << (8 * k);
  }
  return bits;
}

// The same as word_bits_of, sixteen bytes at a time where the processor
// compares them at once (SSE2, which every x86-64 processor has): a scan
// for a pattern of a few bytes then takes a few steps per 64 bytes.
#if defined(__SSE2__)
inline std::uint64_t bits_of(const char* p, char byte) {
  const __m128i sought = _mm_set1_epi8(byte);
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, sought)));
    bits |= std::uint64_t{equal} << (16 * k);
  }
  return bits;
}
#else
inline std::uint64_t bits_of(const char* p, char byte) {
  return word_bits_of(p, byte);
}
#endif

// Calls visit(i) for each line feed of `text`, at byte i, in order: 64
// bytes at a time where the machine allows, so that many short lines take
// a few steps per 64 bytes rather than a search for each.
template <class Visit>
void for_each_feed(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  if (kWordScan) {
    for (; i + 64 <= text.size(); i += 64) {
      for (std::uint64_t feeds = bits_of(text.data() + i, '\n'); feeds != 0; feeds &= feeds - 1) {
        visit(i + static_cast<std::size_t>(std::countr_zero(feeds)));
      }
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') {
      visit(i);
    }
  }
}

#endif  // NATJOIN_IO_BYTE_MARKS_H_
