#include "join/relation_rows.h"

#include "join/batch_sizes.h"
#include "join/block_rows.h"

result load_relation(const scratch_files& scratch, const relation_block& block,
                     relation_rows& rows) {
  rows = relation_rows{};
  block_rows in;
  std::string_view header;
  if (result failed = in.open(scratch, block, kReadAhead, header); !failed.ok()) {
    return failed;
  }
  // The text takes about the bytes of the file, line ends of one byte each.
  rows.text.reserve(static_cast<std::size_t>(block.bytes) + 1);
  rows.text.assign(header);
  rows.text.push_back('\n');
  const std::size_t header_size = header.size();
  while (in.next(kLineBatch)) {
    for (std::string_view row : in.rows()) {
      rows.starts.push_back(rows.text.size());
      rows.text.append(row);
      rows.text.push_back('\n');
    }
  }
  if (!rows.starts.empty()) {
    rows.starts.push_back(rows.text.size());
  }
  rows.header = std::string_view(rows.text).substr(0, header_size);
  return in.status();
}
