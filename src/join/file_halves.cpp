#include "join/file_halves.h"

#include <algorithm>
#include <string_view>

std::uint64_t bytes_in(byte_range range, std::uint64_t size) {
  return std::min(range.to, size) - std::min(range.from, size);
}

result split_in_halves(const scratch_files& scratch, const std::string& name, std::uint64_t least,
                       file_halves& halves) {
  halves = file_halves{};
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
  if (in.consumed() < size / 2 && in.seek(size / 2 - 1)) {
    in.read(line);  // up to the first line feed at or after the byte before the middle
  }
  const std::uint64_t at = in.consumed();
  halves.half[0] = {0, at};
  halves.half[1] = {at};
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
