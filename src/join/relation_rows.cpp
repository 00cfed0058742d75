#include "join/relation_rows.h"

#include <algorithm>

#include "io/line_reader.h"
#include "platform/line_end.h"

namespace {

// Removes the carriage return of every CR LF line end in `text`.
void drop_line_end_cr(std::string& text) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] != '\r' || from + 1 == text.size() || text[from + 1] != '\n') {
      text[to++] = text[from];
    }
  }
  text.resize(to);
}

// Appends the bytes of `in` to `text`, up to `most` of them; returns false
// when the file holds more.
bool read_at_most(line_reader& in, std::uint64_t most, std::string& text) {
  std::uint64_t size = 0;
  if (in.size(size)) {
    text.reserve(static_cast<std::size_t>(std::min(size, most)));
  }
  std::string_view bytes;
  while (in.read_bytes(bytes)) {
    if (bytes.size() > most - text.size()) {
      return false;
    }
    text.append(bytes);
  }
  return true;
}

}  // namespace

fit_result load_relation(const scratch_files& scratch, const std::string& name, relation_rows& rows,
                         std::uint64_t most) {
  rows = relation_rows{};
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return {failed};
  }
  // Held to what is read, not to the size the file had when it was chosen.
  if (!read_at_most(in, most, rows.text)) {
    rows = relation_rows{};
    return {success(), fit::too_large};
  }
  if (result failed = in.status(); !failed.ok()) {
    return {failed};
  }
  if (kLineEnd == "\r\n") {
    drop_line_end_cr(rows.text);  // the line end natjoin writes here
  }
  if (!rows.text.empty() && rows.text.back() != '\n') {
    rows.text.push_back('\n');  // a last line without its line feed still counts
  }
  std::string_view text(rows.text);
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) {
    return {};  // an empty file: no header, no rows
  }
  rows.header = text.substr(0, feed);
  std::size_t start = feed + 1;
  while (start < text.size() && text[start] != '\n') {  // the rows end at the first empty line
    rows.starts.push_back(start);
    start = text.find('\n', start) + 1;
  }
  if (!rows.starts.empty()) {
    rows.starts.push_back(start);
  }
  return {};
}
