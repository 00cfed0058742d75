#ifndef NATJOIN_JOIN_PARTITION_READING_H_
#define NATJOIN_JOIN_PARTITION_READING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "io/scratch.h"
#include "join/batch_sizes.h"
#include "join/engine_pass.h"
#include "join/file_halves.h"
#include "join/fit.h"
#include "join/large_array.h"
#include "join/relation_index.h"
#include "platform/side_thread.h"

// Values that one thread adds to one partition: in the thread's window of
// the partition's memory (see read_sides) or, once they outgrow it, in an
// array of their own.
template <class T>
struct windowed {
  T* window = nullptr;
  std::size_t room = 0;     // of the window
  std::size_t size = 0;     // the values in the window
  large_array<T> outgrown;  // the values, once they outgrew the window

  // Returns the values, valid while the window's memory and `outgrown`
  // are untouched.
  std::span<const T> values() const {
    return outgrown.size() > 0 ? std::span<const T>(outgrown.data(), outgrown.size())
                               : std::span<const T>(window, size);
  }

  // Returns where `n` more values go, made room for at the end.
  T* extend(std::size_t n) {
    if (outgrown.size() == 0 && room - size >= n) {
      size += n;
      return window + size - n;
    }
    return extend_outgrown(n);
  }

 private:
  T* extend_outgrown(std::size_t n) {
    if (outgrown.size() == 0) {
      outgrown.reserve(std::max(2 * room, size + n));
      outgrown.append(window, size);
    }
    const std::size_t at = outgrown.size();
    if (outgrown.room() - at < n) {
      outgrown.reserve(std::max(at + n, 2 * outgrown.room()));
    }
    outgrown.resize(at + n);
    return outgrown.data() + at;
  }
};

// The relation rows of one partition that one thread reads: their text,
// each row followed by a line feed, and each row's length and key hash.
struct part_rows {
  windowed<char> text;
  windowed<row_mark> marks;

  // Adds `row`, whose key hashes to `hash`.
  void add(std::string_view row, std::uint32_t hash) {
    char* at = text.extend(row.size() + 1);
    std::memcpy(at, row.data(), row.size());
    at[row.size()] = '\n';
    *marks.extend(1) = {static_cast<std::uint32_t>(row.size()), hash};
  }
};

// The relation rows one thread read, by partition, and how its reading
// stopped.
struct relation_half {
  std::vector<part_rows> parts;
  std::size_t read_ahead = kReadAhead;  // the bytes its reader reads ahead at a time
  bool ended = false;                   // the rows ended (at an empty line) within its range
  bool fits = true;
};

// The relation file as threads read it, a part each where it is split:
// relation[0 .. read), in file order, the rows of the first `counted` of
// them the relation's (those after a part whose rows ended are not).
// texts[p] and marks[p] are the memory of partition p's text and marks: a
// window in each for every part, one after the other, each with room for
// its share of the rows and a little more. Once the partition's rows are
// indexed, its memory need not go back to the system: the index's table is
// laid out in that of its marks, and the groups of the next partition the
// thread indexes in that of its text.
struct read_sides {
  relation_half relation[kMostFileParts];
  int read = 1;
  int counted = 1;
  std::unique_ptr<large_array<char>[]> texts;
  std::unique_ptr<large_array<row_mark>[]> marks;
};

// Reads the rows of the relation file of `pass` into `sides`, by the
// partition of their key hash among `partitions`. On more than one thread
// a file of at least `limits.split_read` bytes is read in parts, one on
// each thread, the parts joined where they meet. Ends with fit::too_large
// as soon as the rows and their indexes would take more than the memory
// the batch writer leaves. Shares its work with the pass's worker.
fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides);

#endif  // NATJOIN_JOIN_PARTITION_READING_H_
