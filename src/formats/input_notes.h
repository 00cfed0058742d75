#ifndef NATJOIN_FORMATS_INPUT_NOTES_H_
#define NATJOIN_FORMATS_INPUT_NOTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the split saw of an input file's layout: the lines that the format
// reads in ways a person does not see on the screen. Line numbers count the
// input's lines from 1; 0 means none.

// The block that the split gave one listed relation.
struct block_notes {
  std::uint64_t line = 0;         // the block's first line; 0 when it got no block
  bool empty = false;             // that line was an extra empty line, so the block holds nothing
  std::string header;             // the header line
  int columns = 0;                // the columns the join reads in it
  std::uint64_t fewer = 0;        // rows with fewer fields than columns
  std::uint64_t first_fewer = 0;  // the line of the first of them
  std::uint64_t more = 0;         // rows with more fields than columns
  std::uint64_t first_more = 0;
};

struct input_notes {
  std::string list_line;               // line 1
  std::string line2;                   // line 2, normally empty
  std::vector<block_notes> blocks{1};  // slots 1..relation_count; slot 0 unused
  std::uint64_t surplus = 0;           // blocks with lines past the listed relations
  std::uint64_t first_surplus = 0;     // the line of the first of them
};

// Follows the lines of one block as the split copies them.
struct block_scan {
  block_notes* block = nullptr;
  std::uint64_t line = 0;    // the number of the next line
  std::uint64_t lines = 0;   // lines seen so far
  bool strip_cr = false;     // a carriage return before a line feed ends the line
  std::uint64_t commas = 0;  // the commas of a row with a field per column
};

// Starts following the block of `block` whose first line is line `line`.
block_scan start_block(block_notes& block, std::uint64_t line, bool strip_cr);

// Starts following a part of a block, apart from the block's start: the
// rows from line `line` on, noted in `block`, of the block whose header
// line `head` notes.
block_scan continue_block(block_notes& block, const block_notes& head, std::uint64_t line,
                          bool strip_cr);

// Notes the lines of `lines` in `scan`: complete lines each ended by a line
// feed, or a last line without one. The first line of a block is its header
// line; every other line is a row whose fields are counted.
void scan_lines(block_scan& scan, std::string_view lines);

#endif  // NATJOIN_FORMATS_INPUT_NOTES_H_
