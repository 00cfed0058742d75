#include "io/byte_marks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The bits of the bytes of `bytes` (64 of them) that equal `byte`, one byte
// at a time.
std::uint64_t bits_one_by_one(const std::string& bytes, char byte) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    bits |= std::uint64_t{bytes[i] == byte} << i;
  }
  return bits;
}

TEST(ByteMarks, BitsOfSixtyFourBytesAreThoseOfEachByteEqualToTheOneSought) {
  if (!kWordScan) {
    GTEST_SKIP() << "scans go byte by byte on this machine";
  }
  std::string none(64, 'a');
  std::string all(64, '\n');
  std::string ends = none;
  ends.front() = ends.back() = '\n';
  std::string high(64, '\xff');  // bytes with the high bit set, and one sought among them
  high[31] = '\n';
  std::uint32_t x = 7;
  std::string mixed(64, ' ');
  for (char& c : mixed) {
    x = x * 1103515245 + 12345;
    c = "\n,\r\nab\x80\n"[(x >> 16) % 8];
  }
  for (const std::string& bytes : {none, all, ends, high, mixed}) {
    for (char byte : {'\n', ',', '\r'}) {
      EXPECT_EQ(bits_of(bytes.data(), byte), bits_one_by_one(bytes, byte));
      EXPECT_EQ(word_bits_of(bytes.data(), byte), bits_one_by_one(bytes, byte));
    }
  }
}

// Every line feed once, in order, wherever it lies: at each place of the
// 64 bytes, on both sides of a 64-byte edge, and in a tail shorter than 64.
TEST(ByteMarks, EachLineFeedIsVisitedOnceInOrder) {
  for (std::size_t size : {0, 1, 63, 64, 65, 127, 128, 200}) {
    for (std::size_t step : {1, 2, 7, 64}) {
      std::string text(size, 'x');
      std::vector<std::size_t> expected;
      for (std::size_t i = step - 1; i < size; i += step) {
        text[i] = '\n';
        expected.push_back(i);
      }
      std::vector<std::size_t> seen;
      for_each_feed(text, [&seen](std::size_t i) { seen.push_back(i); });
      EXPECT_EQ(seen, expected) << "size " << size << ", a line feed every " << step;
    }
  }
}

}  // namespace
