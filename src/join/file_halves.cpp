#include "join/file_halves.h"

#include <algorithm>
#include <string_view>

std::uint64_t bytes_in(byte_range range, std::uint64_t size) {
  return std::min(range.to, size) - std::min(range.from, size);
}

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
  std::string_view line;
  in.read(line);  // the header line
  const auto count = static_cast<std::uint64_t>(std::clamp(wanted, 1, kMostFileParts));
  for (std::uint64_t k = 1; k < count && in.status().ok(); ++k) {
    const std::uint64_t target = k * size / count;
    if (in.consumed() < target && in.seek(target - 1)) {
      in.read(line);  // up to the first line feed at or after the byte before the target
    }
    const std::uint64_t at = in.consumed();
    byte_range& last = parts.part[parts.count - 1];
    if (at > last.from && at < size) {
      last.to = at;
      parts.part[parts.count++] = {at};
    }
  }
  return in.status();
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
