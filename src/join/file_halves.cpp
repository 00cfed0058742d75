#include "join/file_halves.h"

#include <algorithm>
#include <string_view>

std::uint64_t bytes_in(byte_range range, std::uint64_t size) {
  // Clamping both ends makes an open end count up to the file's end, and an empty second half
  // count 0.
  return std::min(range.to, size) - std::min(range.from, size);
}

namespace {

// Sets `parts` to up to `wanted` parts of the lines of `in` that follow the
// header line at byte `begin`, of a block that ends at byte `end`: part k
// starts at the first line that starts after the header line and at or
// after byte begin + k * (end - begin) / wanted.
result split_lines(line_reader& in, std::uint64_t begin, std::uint64_t end, int wanted,
                   file_parts& parts) {
  parts = file_parts{};
  parts.part[0].from = begin;
  std::string_view line;
  in.read(line);  // the header line
  const auto count = static_cast<std::uint64_t>(std::clamp(wanted, 1, kMostFileParts));
  for (std::uint64_t k = 1; k < count && in.status().ok(); ++k) {
    const std::uint64_t target = begin + k * (end - begin) / count;
    if (in.consumed() < target && in.seek(target - 1)) {
      in.read(line);  // up to the first line feed at or after the byte before the target
    }
    const std::uint64_t at = in.consumed();
    byte_range& last = parts.part[parts.count - 1];
    if (at > last.from && at < end) {
      last.to = at;
      parts.part[parts.count++] = {at};
    }
  }
  return in.status();
}

}  // namespace

result split_in_parts(const scratch_files& scratch, const std::string& name, int wanted,
                      std::uint64_t least, file_parts& parts) {
  parts = file_parts{};
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  std::uint64_t size = 0;
  if (!in.size(size) || size < least) {
    return success();
  }
  return split_lines(in, 0, size, wanted, parts);
}

result split_block(const scratch_files& scratch, const relation_block& block, int wanted,
                   file_parts& parts) {
  parts = file_parts{};
  parts.part[0].from = block.offset;
  line_reader in;
  if (result failed = open_scratch(scratch, block.name, in); !failed.ok()) {
    return failed;
  }
  if (block.offset > 0 && !in.seek(block.offset)) {
    return in.status();
  }
  return split_lines(in, block.offset, block.offset + block.bytes, wanted, parts);
}

result open_range(const scratch_files& scratch, const std::string& name, byte_range range,
                  std::size_t read_ahead, line_reader& in) {
  in.use_mapping(true);
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  in.read_ahead(read_ahead);
  std::string_view line;
  if (range.from == 0) {
    in.read(line);  // the header line
  } else {
    in.seek(range.from);
  }
  return in.status();
}
