#include "run/progress.h"

#include <algorithm>
#include <cstdio>

namespace {

// Nothing is shown before the run is this old, nor redrawn sooner than this.
constexpr std::uint64_t kQuietMs = 1000;
constexpr std::uint64_t kRedrawMs = 250;
// Rows read and written between two looks at the clock.
constexpr std::uint64_t kRowsPerLook = 4096;
// The relation's name is cut to this many characters.
constexpr std::size_t kNameWidth = 16;

// Returns `n` / `unit` with one decimal and `suffix`, e.g. "3.2M".
std::string scaled(std::uint64_t n, std::uint64_t unit, const char* suffix) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(n) / static_cast<double>(unit),
                suffix);
  return text;
}

// Returns the name as printable ASCII, other bytes shown as "?", cut short.
std::string shown_name(const std::string& name) {
  std::string shown;
  for (char c : name) {
    if (shown.size() == kNameWidth) {
      shown.back() = '~';
      break;
    }
    shown += c >= ' ' && c <= '~' ? c : '?';
  }
  return shown;
}

}  // namespace

std::string human_count(std::uint64_t n) {
  if (n < 1000) {
    return std::to_string(n);
  }
  if (n < 1000000) {
    return scaled(n, 1000, "k");
  }
  if (n < 1000000000) {
    return scaled(n, 1000000, "M");
  }
  return scaled(n, 1000000000, "G");
}

std::string human_bytes(std::uint64_t bytes) {
  if (bytes < 1000) {
    return std::to_string(bytes) + " B";
  }
  const char* units[] = {" kB", " MB", " GB", " TB", " PB"};
  std::uint64_t unit = 1000;
  int i = 0;
  while (i < 4 && bytes >= unit * 1000) {
    unit *= 1000;
    ++i;
  }
  return scaled(bytes, unit, units[i]);
}

progress start_progress(std::ostream& err, int columns, std::uint64_t (*now_ms)()) {
  progress p{err};
  p.columns = now_ms != nullptr ? columns : 0;
  p.now_ms = now_ms;
  p.start_ms = p.columns > 0 ? now_ms() : 0;
  p.draw_at_ms = p.start_ms + kQuietMs;
  return p;
}

void begin_pass(progress& p, int pass, int passes, const std::string& name,
                std::uint64_t working_size) {
  p.pass = pass;
  p.passes = passes;
  p.name = name;
  p.working_size = working_size;
  p.look_at_rows = 0;
}

std::string progress_line(const progress& p, const pass_counts& counts) {
  std::uint64_t percent = 0;
  if (p.working_size > 0) {
    percent = std::min<std::uint64_t>(100, counts.bytes_read * 100 / p.working_size);
  }
  std::string line = "natjoin: pass " + std::to_string(p.pass) + "/" + std::to_string(p.passes) +
                     " (" + shown_name(p.name) + "): " + std::to_string(percent) + "%, " +
                     human_count(counts.rows_read) + " -> " + human_count(counts.rows_written) +
                     " rows, " + human_bytes(counts.bytes_written);
  // A cross product writes at the same pace throughout, so what it wrote for
  // the part read so far tells what the whole pass will write.
  if (counts.cross && counts.bytes_read > 0 && p.working_size > 0) {
    double whole = static_cast<double>(counts.bytes_written) * static_cast<double>(p.working_size) /
                   static_cast<double>(counts.bytes_read);
    line += " of ~" + human_bytes(static_cast<std::uint64_t>(whole));
  }
  line += " written";
  // A line wider than the terminal would wrap, and a carriage return could not
  // go back over it.
  std::size_t most = p.columns > 1 ? static_cast<std::size_t>(p.columns - 1) : 0;
  if (line.size() > most) {
    line.resize(most);
  }
  return line;
}

void show_progress(progress& p, const pass_counts& counts) {
  std::uint64_t rows = counts.rows_read + counts.rows_written;
  if (p.columns == 0 || rows < p.look_at_rows) {
    return;
  }
  p.look_at_rows = rows + kRowsPerLook;
  std::uint64_t now = p.now_ms();
  if (now < p.draw_at_ms) {
    return;
  }
  p.draw_at_ms = now + kRedrawMs;
  std::string line = progress_line(p, counts);
  std::size_t width = line.size();
  if (width < p.shown) {
    line.append(p.shown - width, ' ');  // covers the end of a longer line before
  }
  p.err << '\r' << line << std::flush;
  p.shown = width;
}

void end_progress(progress& p) {
  if (p.shown > 0) {
    p.err << '\r' << std::string(p.shown, ' ') << '\r' << std::flush;
    p.shown = 0;
  }
}
