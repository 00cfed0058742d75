#include "join/relation_rows.h"

#include <algorithm>

#include "join/batch_sizes.h"
#include "join/block_rows.h"

fit_result load_relation(const scratch_files& scratch, const relation_block& block,
                         relation_rows& rows, std::uint64_t most) {
  rows = relation_rows{};
  block_rows in;
  std::string_view header;
  if (result failed = in.open(scratch, block, kReadAhead, header); !failed.ok()) {
    return {failed};
  }
  // The text takes about the bytes of the block, line ends of one byte each.
  rows.text.reserve(static_cast<std::size_t>(std::min(block.bytes, most)) + 1);
  rows.text.assign(header);
  rows.text.push_back('\n');
  const std::size_t header_size = header.size();
  // Held to what is read, not to the size the block had when it was chosen.
  auto fits = [&](std::string_view row) { return rows.text.size() + row.size() + 1 <= most; };
  while (in.next(kLineBatch)) {
    for (std::string_view row : in.rows()) {
      if (!fits(row)) {
        rows = relation_rows{};
        return {success(), fit::too_large};
      }
      rows.starts.push_back(rows.text.size());
      rows.text.append(row);
      rows.text.push_back('\n');
    }
  }
  if (!rows.starts.empty()) {
    rows.starts.push_back(rows.text.size());
  }
  rows.header = std::string_view(rows.text).substr(0, header_size);
  return {in.status()};
}
