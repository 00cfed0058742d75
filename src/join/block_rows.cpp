#include "join/block_rows.h"

#include <algorithm>

#include "io/line_copy.h"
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
  // A relation block is not written again while it is read: a block of a
  // read-ahead buffer's size or more is seen where it lies, through
  // mappings that move along the file; mapping a smaller one costs more
  // than reading it in pieces.
  return open_seen(scratch, block, read_ahead, block.bytes >= kReadAhead, header);
}

result block_rows::open_whole(const scratch_files& scratch, const relation_block& block,
                              std::string_view& header) {
  const std::uint64_t window = std::min<std::uint64_t>(block.bytes + 1, SIZE_MAX);
  return open_seen(scratch, block, static_cast<std::size_t>(window), true, header);
}

bool block_rows::rest_in_view(std::string_view& text) {
  text = {};
  if (ended_) {
    return true;
  }
  const std::uint64_t block_end = offset_ + bytes_;
  std::string_view lines;
  if (!in_.peek_lines(lines)) {
    ended_ = in_.status().ok() && in_.consumed() >= block_end;
    return ended_;  // nothing left, or a last line without its line feed
  }
  const std::size_t cut = first_empty_line(lines, in_.strips_cr());
  std::uint64_t now = 0;
  if (cut == std::string_view::npos &&
      (in_.consumed() + lines.size() != block_end || !in_.size(now) || now != block_end)) {
    return false;  // more of the block than is in view, or the file grew
  }
  text = lines.substr(0, cut);
  ended_ = true;
  return true;
}

result block_rows::open_seen(const scratch_files& scratch, const relation_block& block,
                             std::size_t read_ahead, bool mapped, std::string_view& header) {
  ended_ = false;
  rows_.clear();
  offset_ = block.offset;
  bytes_ = block.bytes;
  in_.use_mapping(mapped);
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
