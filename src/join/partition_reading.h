#ifndef NATJOIN_JOIN_PARTITION_READING_H_
#define NATJOIN_JOIN_PARTITION_READING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The relation rows of one partition that one thread reads: their text,
// each row followed by a line feed, in the thread's window of the
// partition's text (see read_sides) or, once they outgrow it, in an array
// of their own; and each row's length and key hash.
struct part_rows {
  char* window = nullptr;
  std::size_t window_room = 0;
  std::size_t size = 0;        // the bytes of text in the window
  large_array<char> outgrown;  // the text, once it outgrew the window
  large_array<row_mark> marks;

  // Returns the text, valid while the window's memory and `outgrown` are
  // untouched.
  std::string_view text() const {
    return outgrown.size() > 0 ? std::string_view(outgrown.data(), outgrown.size())
                               : std::string_view(window, size);
  }

  // Adds `row` and a line feed to the text.
  void add(std::string_view row) {
    if (outgrown.size() == 0 && window_room - size > row.size()) {
      std::memcpy(window + size, row.data(), row.size());
      window[size + row.size()] = '\n';
      size += row.size() + 1;
      return;
    }
    add_outgrown(row);
  }

 private:
  void add_outgrown(std::string_view row);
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
// texts[p] is the memory of partition p's text: a window in it for each
// part, one after the other, each with room for its share of the rows and
// some more. Once the partition is indexed, its groups of rows need not
// have fresh memory from the system: those of another partition are laid
// out in it.
struct read_sides {
  relation_half relation[kMostFileParts];
  int read = 1;
  int counted = 1;
  std::unique_ptr<large_array<char>[]> texts;
};

// Reads the rows of the relation file of `pass` into `sides`, by the
// partition of their key hash among `partitions`. On more than one thread
// a file of at least `limits.split_read` bytes is read in parts, one on
// each thread, the parts joined where they meet. Ends with fit::too_large
// as soon as the rows and their indexes would take more than the memory
// the batch writer leaves. Shares its work with the pass's worker.
fit_result read_partitions(const engine_pass& pass, std::size_t partitions, read_sides& sides);

#endif  // NATJOIN_JOIN_PARTITION_READING_H_
