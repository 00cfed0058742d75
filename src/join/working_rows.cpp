#include "join/working_rows.h"

bool working_rows::next() {
  rows.clear();
  while (rows.empty() && !ended && in.read_batch(lines, batch)) {
    for (std::string_view row : lines) {
      if (row.empty()) {
        ended = true;
        break;
      }
      ++lines_read;
      if (!first && row == (rows.empty() ? std::string_view(previous) : rows.back())) {
        continue;
      }
      rows.push_back(row);
      first = false;
    }
  }
  if (!rows.empty()) {
    previous.assign(rows.back());
  }
  return !rows.empty();
}
