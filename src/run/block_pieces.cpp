#include "run/block_pieces.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_reader.h"

namespace {

// The bytes a piece is read and written at a time: the system writes a
// new file a quarter faster a megabyte at a time than 64 KiB at a time.
constexpr std::size_t kPieceBuffer = std::size_t{1} << 20;

// What one thread made of its piece: the notes of its rows (lines counted
// from 1 at the piece's first line), its lines, and its failures.
struct piece {
  block_notes notes;
  std::uint64_t lines = 0;
  std::error_code written;
  result read = success();
};

// Moves `in`, at byte `at` of the file, to the start of the first line that
// starts at `at` + 1 or later: past the next line feed. Returns that start;
// `stop` when there is none before it.
std::uint64_t next_line_start(line_reader& in, std::uint64_t at, std::uint64_t stop) {
  std::string_view bytes;
  while (at < stop && in.read_bytes(bytes)) {
    const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
    if (feed != nullptr) {
      const std::size_t used = static_cast<const char*>(feed) - bytes.data() + 1;
      at += used;
      in.seek(at);
      return std::min(at, stop);
    }
    at += bytes.size();
  }
  return stop;
}

// Bytes [from, to) of a block: a piece is the lines that start there.
struct piece_bytes {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Copies to `out` and notes in `p` the lines of `block` that start in
// `bytes` [from, to), read by a reader of its own; the first piece's first line
// is the block's header line, which `head` notes for the others. The piece
// that holds the block's last line ends the copy of a block that ends the
// input.
void copy_piece(const input_at& input, const block_bytes& block, piece_bytes bytes,
                const block_notes& head, line_writer& out, piece& p) {
  const std::uint64_t from = bytes.from;
  const std::uint64_t to = bytes.to;
  line_reader in;
  in.set_buffer_size(kPieceBuffer);
  if (p.read = in.open(input.dir, input.file.path, input.file.name, false); !p.read.ok()) {
    return;
  }
  const bool first = from == block.begin;
  if (!in.seek(first ? from : from - 1)) {
    p.read = in.status();
    return;
  }
  std::uint64_t at = first ? from : next_line_start(in, from - 1, block.end);
  block_scan scan =
      first ? start_block(p.notes, 1, false) : continue_block(p.notes, head, 1, false);
  bool to_end = false;  // the last line taken ends the block
  std::string_view lines;
  while (at < to && in.peek_lines(lines)) {
    // The piece's last line may end past `to`: it is the piece's whole.
    std::size_t take = lines.size();
    if (at + take > to) {
      const std::size_t inside = static_cast<std::size_t>(to - at) - 1;
      const void* feed = std::memchr(lines.data() + inside, '\n', lines.size() - inside);
      take = static_cast<std::size_t>(static_cast<const char*>(feed) - lines.data()) + 1;
    }
    scan_lines(scan, lines.substr(0, take));
    if (!p.written) {
      p.written = out.write_part(at - block.begin, lines.substr(0, take));
    }
    in.consume(take);
    at += take;
    to_end = at == block.end;
  }
  if (in.failed()) {
    p.read = in.status();
  } else if (block.last && (to_end || at < to)) {
    // What is left is a last line without a line feed, or nothing.
    std::string_view rest;
    if (in.read(rest) && !rest.empty()) {
      scan_lines(scan, rest);
    }
    std::string line(rest);
    line += '\n';
    if (!p.written) {
      p.written = out.write_part(at - block.begin, line);
    }
  }
  p.lines = scan.lines - (first ? 0 : 1);
}

// Adds the notes of `p`, whose first line is line `line` of the block, to `block`.
void add_notes(block_notes& block, const piece& p, std::uint64_t line) {
  const std::uint64_t shift = line - 1;
  if (block.fewer == 0 && p.notes.fewer != 0) {
    block.first_fewer = p.notes.first_fewer + shift;
  }
  if (block.more == 0 && p.notes.more != 0) {
    block.first_more = p.notes.first_more + shift;
  }
  block.fewer += p.notes.fewer;
  block.more += p.notes.more;
}

// Notes in `head` the header line of `block`; returns the read failure.
result read_header(const input_at& input, const block_bytes& block, block_notes& head) {
  line_reader in;
  if (result failed = in.open(input.dir, input.file.path, input.file.name, false); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  if (in.seek(block.begin) && in.read(line)) {
    block_scan scan = start_block(head, 1, false);
    scan_lines(scan, std::string(line) + "\n");
  }
  return in.status();
}

}  // namespace

result copy_in_pieces(const input_at& input, const block_bytes& block, side_worker& worker,
                      line_writer& out, block_notes& notes, std::uint64_t& lines) {
  block_notes head;
  if (result failed = read_header(input, block, head); !failed.ok()) {
    return failed;
  }
  const int parts = worker.threads();
  const std::uint64_t span = block.end - block.begin;
  auto cut = [&](int part) {
    return block.begin +
           span * static_cast<std::uint64_t>(part) / static_cast<std::uint64_t>(parts);
  };
  std::vector<piece> pieces(static_cast<std::size_t>(parts));
  worker.run_parts(parts, [&](int part) {
    copy_piece(input, block, {cut(part), cut(part + 1)}, head, out,
               pieces[static_cast<std::size_t>(part)]);
  });
  notes = pieces[0].notes;
  notes.line = 1;
  lines = pieces[0].lines;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    add_notes(notes, pieces[i], lines + 1);
    lines += pieces[i].lines;
  }
  for (const piece& p : pieces) {
    out.keep_failure(p.written);
    if (!p.read.ok()) {
      return out.failed() ? out.status() : p.read;
    }
  }
  return out.status();
}
