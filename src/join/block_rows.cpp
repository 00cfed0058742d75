#include "join/block_rows.h"

#include <algorithm>

#include "join/batch_sizes.h"

bool read_block_batch(line_reader& in, std::vector<std::string_view>& lines, std::size_t most,
                      bool& ended) {
  if (ended || !in.read_batch(lines, most)) {
    lines.clear();
    return false;
  }
  auto empty = std::find(lines.begin(), lines.end(), std::string_view());
  if (empty != lines.end()) {
    lines.erase(empty, lines.end());
    ended = true;
  }
  return !lines.empty();
}

result block_rows::open(const scratch_files& scratch, const relation_block& block,
                        std::size_t read_ahead, std::string_view& header) {
  ended_ = false;
  rows_.clear();
  // A relation block is not written again while it is read: a block of a
  // read-ahead buffer's size or more is seen where it lies, through
  // mappings that move along the file; mapping a smaller one costs more
  // than reading it.
  in_.use_mapping(block.bytes >= kReadAhead);
  if (result failed = open_scratch(scratch, block.name, in_); !failed.ok()) {
    return failed;
  }
  // A buffer larger than the block would hold nothing more.
  in_.read_ahead(static_cast<std::size_t>(std::min<std::uint64_t>(read_ahead, block.bytes + 1)));
  if (block.offset > 0 && !in_.seek(block.offset)) {
    return in_.status();
  }
  if (!in_.read(header)) {
    header = {};
    ended_ = true;
  }
  return in_.status();
}

bool block_rows::next(std::size_t most) {
  return read_block_batch(in_, rows_, most, ended_);
}
