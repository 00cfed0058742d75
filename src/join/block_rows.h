#ifndef NATJOIN_JOIN_BLOCK_ROWS_H_
#define NATJOIN_JOIN_BLOCK_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"
#include "io/result.h"
#include "io/scratch.h"

// Where a relation lies: its header line, then its rows up to an empty line,
// at byte `offset` of the scratch or spill file `name`, in the `bytes` bytes
// from there (a relation's scratch file whole, or a chunk of a spill file).
struct relation_block {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// Points `lines` at the next lines of `in`, at most `most`, up to the empty
// line that ends a block's rows: once it is met, `ended` is set and the
// empty line and what follows it are left out. Returns false, with `lines`
// empty, when no row is left.
bool read_block_batch(line_reader& in, std::vector<std::string_view>& lines, std::size_t most,
                      bool& ended);

// Reads the rows of a relation block a batch at a time.
class block_rows {
 public:
  // Opens the file of `block` where the block starts, reading up to
  // `read_ahead` bytes at a time (no more than the block holds), a block of
  // kReadAhead bytes or more through read-only mappings where the system
  // can map it, and sets `header` to its header line, valid until the
  // first next().
  result open(const scratch_files& scratch, const relation_block& block, std::size_t read_ahead,
              std::string_view& header);

  // Opens the file of `block` as open() does, to see the whole block at
  // once where it lies: through a read-only mapping of the file where the
  // system can map it, else read into memory.
  result open_whole(const scratch_files& scratch, const relation_block& block,
                    std::string_view& header);

  // Points `text` at every row left, each followed by its line end as the
  // file has it (see strips_cr()), up to the empty line that ends the block
  // or the end of the block, valid until the next call; no row is left
  // after. Returns false, having taken nothing, when they are not all in
  // view at once: the block grew beyond what open_whole() saw, or its last
  // line has no line feed.
  bool rest_in_view(std::string_view& text);

  // Whether a carriage return before a line feed belongs to the line end.
  bool strips_cr() const { return in_.strips_cr(); }

  // Takes the next batch of at most `most` rows, which rows() then holds
  // until the next call; returns false when none is left.
  bool next(std::size_t most);

  // The batch taken last.
  const std::vector<std::string_view>& rows() const { return rows_; }

  // Returns the bytes of the file read so far, from its start.
  std::uint64_t consumed() const { return in_.consumed(); }

  // Returns how the reading has gone: a read error, or success.
  result status() const { return in_.status(); }

  // Closes the file and gives back the memory of its bytes and of the batch.
  void close() {
    in_.let_go();
    in_.close();
    rows_ = std::vector<std::string_view>();
  }

 private:
  // open(), through mappings when `mapped`.
  result open_seen(const scratch_files& scratch, const relation_block& block,
                   std::size_t read_ahead, bool mapped, std::string_view& header);

  line_reader in_;
  std::vector<std::string_view> rows_;
  bool ended_ = false;
  std::uint64_t offset_ = 0;  // of the block in its file
  std::uint64_t bytes_ = 0;   // of the block
};

#endif  // NATJOIN_JOIN_BLOCK_ROWS_H_
