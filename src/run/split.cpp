#include "run/split.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "formats/scratch_names.h"
#include "io/line_copy.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "platform/line_end.h"
#include "platform/side_thread.h"
#include "run/block_pieces.h"

namespace {

// Returns the refusal of `input`, a UTF-16 file whose first line is `line`.
result utf16_failure(const user_file& input, std::string_view line) {
  bool mark = line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF");
  return fail(input.name,
              std::string("input file is UTF-16 text (") +
                  (mark ? "it begins with a UTF-16 byte-order mark"
                        : "its relation list line holds NUL bytes") +
                  "), which natjoin does not read: save it as UTF-8, for example by writing it "
                  "with PowerShell's Out-File -Encoding utf8 or Set-Content -Encoding utf8 "
                  "instead of '>', or with \"save as UTF-8\" in the editor",
              failure_kind::refused);
}

}  // namespace

result read_relation_list(const directory& dir, const user_file& input, relation_list& list) {
  line_reader in;
  if (result failed = in.open(dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);
  if (in.failed()) {
    return in.status();
  }
  if (is_utf16(line)) {
    return utf16_failure(input, line);
  }
  list = read_relation_names(line);
  return success();
}

namespace {

// Copies the next block to `out`: every line up to the empty line that ends
// it, or to the end of the file; hands `seen` the lines, and closes `out`.
result split_block(line_reader& in, line_writer& out, const line_visitor& seen) {
  // A last line without a line feed still belongs to the block; when the
  // input ends with a line feed the copy writes the empty line that follows it.
  result copied = copy_and_show_lines_to_empty_line(in, out, seen);
  // A write failure comes first; a read failure is left when all was written.
  result closed = out.close();
  return closed.ok() ? copied : closed;
}

// Copies the next block, a listed relation's, to `out` and notes it in
// `block`; `line` is the block's first line and moves past it.
result split_listed(line_reader& in, line_writer& out, block_notes& block, std::uint64_t& line) {
  block_scan scan = start_block(block, line, in.strips_cr());
  result split = split_block(in, out, [&scan](std::string_view lines) { scan_lines(scan, lines); });
  if (!split.ok()) {
    block = block_notes();  // what was seen of it is no block
    return split;
  }
  // An empty first line ends the block at once; the read that meets the end
  // of the file is no line of the input's own.
  block.empty = scan.lines == 0 && !in.at_end();
  block.line = scan.lines == 0 && in.at_end() ? 0 : line;
  line += scan.lines + 1;  // and the empty line that ends the block
  return split;
}

// Splits the next block into the file of `slot` and notes it in `notes`;
// `line` is the block's first line and moves past it.
result split_next(line_reader& in, const relation_list& list, int slot, scratch_files& scratch,
                  input_notes& notes, std::uint64_t& line) {
  line_writer out;
  if (result failed = create_scratch(scratch, slot_file(list, slot), out); !failed.ok()) {
    return failed;
  }
  if (slot <= list.relation_count) {
    return split_listed(in, out, notes.blocks[slot], line);
  }
  // A block past the listed relations is counted when it has lines.
  bool any = false;
  result split = split_block(in, out, [&any](std::string_view) { any = true; });
  if (any && notes.surplus++ == 0) {
    notes.first_surplus = line;
  }
  ++line;  // blocks after the first one past the list are not numbered
  return split;
}

// The smallest input whose blocks are split on several threads at once:
// below it, finding where the blocks start costs more than it saves.
constexpr std::uint64_t kSplitBeside = std::uint64_t{1} << 20;

// The bytes that the search for the blocks sees at a time.
constexpr std::size_t kBlockSearch = std::size_t{1} << 20;

// Lines of at most this many bytes are short: a split on several threads
// holds one of them in each thread's buffer. A longer line is held in a
// buffer that grows to take it, and only one thread at a time may hold
// such a buffer.
constexpr std::size_t kShortLine = std::size_t{64} << 10;

// Returns whether `bytes` hold a stretch of kShortLine bytes, from their
// start on, without a line feed: a line that is not short lies there.
bool holds_long_line(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kShortLine) {
    const std::size_t n = std::min(kShortLine, bytes.size() - at);
    if (n == kShortLine && std::memchr(bytes.data() + at, '\n', n) == nullptr) {
      return true;
    }
  }
  return false;
}

// Appends to `ends`, in order, the byte just past each empty line of the
// input that starts in bytes [start, end), start > 0, right after a line
// feed, and sets `returns` when a carriage return lies about there; returns
// false when the input cannot be read for it, or holds a line that is not
// short there.
bool empty_lines_between(const input_at& input, std::uint64_t start, std::uint64_t end,
                         bool strip_cr, std::vector<std::uint64_t>& ends, bool& returns) {
  line_reader in;
  in.set_buffer_size(kBlockSearch);
  if (!in.open(input.dir, input.file.path, input.file.name, false).ok() || !in.seek(start - 1)) {
    return false;
  }
  // An empty line at byte e follows the line feed at e - 1 and may take the
  // bytes up to e + 1: the feeds looked at lie in [start - 1, end - 1).
  std::uint64_t at = start - 1;  // the byte that the next chunk starts at
  std::string tail;              // the last two bytes before it
  std::string_view chunk;
  while (at <= end && in.read_bytes(chunk)) {
    // Notes an empty line found in bytes that start at byte `base`; `across`
    // takes only one across the edge at `at`, which neither chunk holds whole.
    auto note = [&](std::uint64_t base, bool across) {
      return [&, base, across](std::size_t feed, std::size_t after) {
        const bool mine = base + feed + 1 >= start && base + feed + 1 < end;
        if (mine && (!across || (base + feed < at && base + after > at))) {
          ends.push_back(base + after);
        }
      };
    };
    if (!tail.empty()) {
      find_empty_lines(tail + std::string(chunk.substr(0, 2)), strip_cr,
                       note(at - tail.size(), true));
    }
    find_empty_lines(chunk, strip_cr, note(at, false));
    if (holds_long_line(chunk)) {
      return false;
    }
    returns = returns || std::memchr(chunk.data(), '\r', chunk.size()) != nullptr;
    tail += chunk.substr(chunk.size() - std::min<std::size_t>(chunk.size(), 2));
    tail.erase(0, tail.size() - std::min<std::size_t>(tail.size(), 2));
    at += chunk.size();
  }
  return !in.failed();
}

// The least bytes that each thread searches for empty lines.
constexpr std::uint64_t kLeastSearch = std::uint64_t{1} << 20;

// Where the blocks of the input start, as find_blocks() found them, and
// what it saw of the input.
struct found_blocks {
  std::vector<std::uint64_t> starts;
  std::uint64_t bytes = 0;  // the input's size
  bool returns = false;     // it holds a carriage return
};

// Sets found.starts to the byte where each block of the input starts, the
// first at `from` (right after a line feed), as the split would meet them:
// after each empty line from there on; found.returns tells whether a
// carriage return was seen. found.bytes is the input's size. Returns false
// when the input cannot be read through for it, or holds a line that is not
// short (see kShortLine): its blocks are then split one after the other.
bool find_blocks(const input_at& input, std::uint64_t from, bool strip_cr, side_worker& worker,
                 found_blocks& found) {
  const std::uint64_t span = found.bytes - from;
  const int parts = static_cast<int>(std::clamp<std::uint64_t>(
      span / kLeastSearch, 1, static_cast<std::uint64_t>(worker.threads())));
  std::vector<std::vector<std::uint64_t>> ends(static_cast<std::size_t>(parts));
  std::vector<char> read(static_cast<std::size_t>(parts), 0);
  std::vector<char> returns(static_cast<std::size_t>(parts), 0);
  worker.run_parts(parts, [&](int part) {
    const auto p = static_cast<std::uint64_t>(part);
    const std::uint64_t begin = from + span * p / static_cast<std::uint64_t>(parts);
    const std::uint64_t end = from + span * (p + 1) / static_cast<std::uint64_t>(parts);
    bool seen = false;
    read[p] = empty_lines_between(input, begin, end, strip_cr, ends[p], seen) ? 1 : 0;
    returns[p] = seen ? 1 : 0;
  });
  found.returns = std::find(returns.begin(), returns.end(), 1) != returns.end();
  found.starts.assign(1, from);
  for (std::size_t p = 0; p < ends.size(); ++p) {
    if (read[p] == 0) {
      return false;
    }
    found.starts.insert(found.starts.end(), ends[p].begin(), ends[p].end());
  }
  return true;
}

// A block split on a thread of its own, with its line numbers counted from 1.
struct block_split {
  line_writer out;
  block_notes block;
  std::uint64_t next = 1;  // the line after the block's empty line
  result status = success();
};

// Splits the listed relation's block that starts at byte `start` of the
// input into `part`, reading it with a reader of its own.
void split_from(const input_at& input, std::uint64_t start, block_split& part) {
  line_reader in;
  if (result failed = in.open(input.dir, input.file.path, input.file.name, true); !failed.ok()) {
    part.out.abandon();
    part.status = failed;
    return;
  }
  if (!in.seek(start)) {
    part.out.abandon();
    part.status = in.status();
    return;
  }
  part.status = split_listed(in, part.out, part.block, part.next);
}

// Moves the notes of a listed block, whose lines were counted from 1, to
// the input's numbering, in which its first line is `line`.
void renumber(block_notes& block, std::uint64_t line) {
  const std::uint64_t shift = line - 1;
  block.line += block.line != 0 ? shift : 0;
  block.first_fewer += block.fewer != 0 ? shift : 0;
  block.first_more += block.more != 0 ? shift : 0;
}

// The smallest block that is copied in pieces, on several threads at once.
constexpr std::uint64_t kLeastPieces = std::uint64_t{1} << 20;

// Returns the bytes of block `k` of `found` where the split copies it in
// pieces, byte for byte (see block_pieces.h); nothing where it does not.
std::optional<block_bytes> in_pieces(const found_blocks& found, std::size_t k, int threads) {
  if (threads < 2 || found.returns || kLineEnd != "\n") {
    return std::nullopt;
  }
  const bool last = k + 1 == found.starts.size();
  // With no carriage return, the empty line that ends a block is one line feed.
  block_bytes block{found.starts[k], last ? found.bytes : found.starts[k + 1] - 1, last};
  if (block.end - block.begin < kLeastPieces) {
    return std::nullopt;
  }
  return block;
}

// Returns how many of the blocks from `first` on, of the first `blocks`,
// to split at once: up to `most`, each into a file of its own.
std::size_t round_of(const relation_list& list, std::size_t first, std::size_t blocks,
                     std::size_t most) {
  std::vector<std::string> names;
  while (names.size() < std::min(most, blocks - first)) {
    std::string name = slot_file(list, static_cast<int>(first + names.size()) + 1);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      break;  // a relation listed twice: its file is written once at a time
    }
    names.push_back(std::move(name));
  }
  return names.size();
}

// Splits block `k` of `found` into `part` on this thread, or in pieces on
// `threads` threads where it is large (see in_pieces).
void split_block_of(const input_at& input, const found_blocks& found, std::size_t k, int threads,
                    block_split& part) {
  const std::optional<block_bytes> block = in_pieces(found, k, threads);
  if (!block) {
    split_from(input, found.starts[k], part);
    return;
  }
  side_worker pieces(threads);
  std::uint64_t lines = 0;
  part.status = copy_in_pieces(input, *block, pieces, part.out, part.block, lines);
  part.next = lines + 2;  // past the empty line that ends the block
  result closed = part.out.close();
  part.status = closed.ok() ? part.status : closed;
}

// What a split splits, and where it notes what it saw.
struct split_job {
  const user_file& input;
  const relation_list& list;
  scratch_files& scratch;
  input_notes& notes;
};

// Splits the first `blocks` blocks of `found`, all of them listed
// relations', up to `worker.threads()` at once (the threads of a round
// shared among its large blocks' pieces), and notes them as split_next
// would, one after the other; `line` is the first block's first line and
// moves past the last.
result split_beside(const split_job& job, const found_blocks& found, std::size_t blocks,
                    side_worker& worker, std::uint64_t& line) {
  const relation_list& list = job.list;
  scratch_files& scratch = job.scratch;
  const input_at input{job.input, scratch.dir};
  const auto most = static_cast<std::size_t>(worker.threads());
  for (std::size_t first = 0, n = 0; first < blocks; first += n) {
    n = round_of(list, first, blocks, most);
    const int slot = static_cast<int>(first) + 1;
    std::vector<block_split> parts(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = slot_file(list, slot + static_cast<int>(i));
      if (result failed = create_scratch(scratch, name, parts[i].out); !failed.ok()) {
        return failed;  // the writers created before it are closed as they go
      }
    }
    const int each = static_cast<int>(most / n);
    worker.run_parts(static_cast<int>(n), [&](int i) {
      const auto k = static_cast<std::size_t>(i);
      split_block_of(input, found, first + k, each, parts[k]);
    });
    for (std::size_t i = 0; i < n; ++i) {
      if (!parts[i].status.ok()) {
        return parts[i].status;
      }
      renumber(parts[i].block, line);
      job.notes.blocks[static_cast<std::size_t>(slot) + i] = parts[i].block;
      line += parts[i].next - 1;
    }
  }
  return success();
}

}  // namespace

result split_input(const user_file& input, const relation_list& list, scratch_files& scratch,
                   input_notes& notes, int threads) {
  line_reader in;
  if (result failed = in.open(scratch.dir, input.path, input.name, true); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  if (in.read(line)) {
    notes.list_line = without_byte_order_mark(line);  // line 1, the relation list
  }
  if (in.read(line)) {
    notes.line2 = line;  // line 2 is ignored
  }
  notes.blocks.assign(list.relation_count + 1, block_notes());
  std::uint64_t at = 3;  // the first line of the next block
  std::uint64_t bytes = 0;
  int first_slot = 1;
  if (threads > 1 && !in.done() && in.size(bytes) && bytes >= kSplitBeside) {
    side_worker worker(threads);
    found_blocks found;
    found.bytes = bytes;
    if (find_blocks({input, scratch.dir}, in.consumed(), in.strips_cr(), worker, found)) {
      const std::size_t listed =
          std::min(found.starts.size(), static_cast<std::size_t>(list.relation_count));
      if (result failed = split_beside({input, list, scratch, notes}, found, listed, worker, at);
          !failed.ok()) {
        return failed;
      }
      if (listed == found.starts.size()) {
        return success();  // the last block met the end of the input
      }
      in.seek(found.starts[listed]);  // the blocks past the list, one after the other
      first_slot = static_cast<int>(listed) + 1;
    }
  }
  for (int slot = first_slot; !in.done(); ++slot) {
    if (result failed = split_next(in, list, slot, scratch, notes, at); !failed.ok()) {
      return failed;
    }
  }
  return in.status();
}
