#include "run/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/signals.h"

namespace {

// Nothing is shown before the run is this old, nor redrawn sooner than this.
constexpr std::uint64_t kQuietMs = 1000;
constexpr std::uint64_t kRedrawMs = 250;
// The relation's name is cut to this many columns.
constexpr std::size_t kNameWidth = 16;

// Returns `n` / `unit` with one decimal and `suffix`, e.g. "3.2M".
std::string scaled(std::uint64_t n, std::uint64_t unit, const char* suffix) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(n) / static_cast<double>(unit),
                suffix);
  return text;
}

// Returns the bytes of the UTF-8 character that `text` starts with and sets
// `code` to it; 0 when it starts with none (a stray byte, a sequence cut
// short or too long, a surrogate, beyond U+10FFFF).
std::size_t utf8_char(std::string_view text, std::uint32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = 0;
  if (byte(0) < 0x80) {
    code = byte(0);
    return 1;
  }
  if (byte(0) >= 0xc2 && byte(0) <= 0xdf) {
    length = 2;
    code = byte(0) & 0x1fu;
  } else if (byte(0) >= 0xe0 && byte(0) <= 0xef) {
    length = 3;
    code = byte(0) & 0x0fu;
  } else if (byte(0) >= 0xf0 && byte(0) <= 0xf4) {
    length = 4;
    code = byte(0) & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) {
      return 0;
    }
    code = code << 6 | (byte(i) & 0x3fu);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return length;
}

// Returns the columns character `code` is counted as.
std::size_t columns_of(std::uint32_t code) {
  return code >= 0x1100 ? 2 : 1;
}

// Returns the name as the terminal can show it, cut short to kNameWidth
// columns with a "~": control characters, and bytes that are not UTF-8 or
// any but plain ASCII where the terminal does not show UTF-8, as "?".
std::string shown_name(const std::string& name, bool utf8) {
  std::string shown;
  std::size_t width = 0;
  std::string_view rest(name);
  while (!rest.empty()) {
    std::uint32_t code = 0;
    std::size_t length = utf8_char(rest, code);
    std::string_view piece = rest.substr(0, length > 0 ? length : 1);
    rest.remove_prefix(piece.size());
    bool printable = length > 0 && code >= 0x20 && code != 0x7f && !(code >= 0x80 && code < 0xa0);
    if (!printable || (!utf8 && code >= 0x80)) {
      piece = "?";
      code = '?';
    }
    if (width + columns_of(code) > kNameWidth - (rest.empty() ? 0 : 1)) {
      return shown + "~";
    }
    shown += piece;
    width += columns_of(code);
  }
  return shown;
}

// Returns `done` of `total` in percent, 99 at most: the pass is not over
// until it has ended.
std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 0 : std::min<std::uint64_t>(99, done * 100 / total);
}

// Returns the words that name a step of a pass in parts, with a space after.
const char* step_words(pass_step step) {
  switch (step) {
    case pass_step::splitting:
      return "splitting into parts ";
    case pass_step::joining_parts:
      return "joining the parts ";
    case pass_step::merging:
      return "merging into order ";
    case pass_step::whole:
      break;
  }
  return "";
}

// Runs `write`, which writes to the terminal, apart from a signal's erasing
// of the line when the progress says how.
void write_apart(progress& p, const std::function<void()>& write) {
  if (p.draw_apart != nullptr) {
    p.draw_apart(write);
  } else {
    write();
  }
}

// Redraws the line from `p.counts` when the time has come and its text
// changes; with `p.lock` held.
void draw_when_due(progress& p) {
  if (p.columns == 0) {
    return;
  }
  std::uint64_t now = p.now_ms();
  if (now < p.draw_at_ms) {
    return;
  }
  if (p.columns_now != nullptr) {
    if (int columns = p.columns_now(); columns > 0) {
      p.columns = columns;
    }
  }
  std::string line = progress_line(p, p.counts, now);
  if (line == p.shown_line) {
    return;  // nothing would change on the screen
  }
  p.draw_at_ms = now + kRedrawMs;
  std::size_t width = line_width(line);
  std::string text = "\r" + line;
  // Blanks cover the end of a longer line before, but never wrap.
  std::size_t cover = std::min(p.shown, static_cast<std::size_t>(p.columns - 1));
  if (width < cover) {
    text.append(cover - width, ' ');
  }
  write_apart(p, [&] {
    // Where no signal is kept apart, one may come while the line is written:
    // it erases the wider of the line before and this one, then only this one.
    if (p.shown_width != nullptr && width > p.shown) {
      p.shown_width(width);
    }
    p.err << text << std::flush;
    if (p.shown_width != nullptr && width < p.shown) {
      p.shown_width(width);
    }
    p.shown = width;
    p.shown_line = std::move(line);
  });
}

// The ticker: redraws the line on each quarter second of the run, where a
// new second begins to be shown, until it is told to stop.
void tick_until_stopped(progress& p) {
  std::unique_lock<std::mutex> hold(p.lock);
  while (!p.stopping) {
    std::uint64_t wait = kRedrawMs - (p.now_ms() - p.start_ms) % kRedrawMs;
    p.wake.wait_for(hold, std::chrono::milliseconds(wait), [&p] { return p.stopping; });
    if (!p.stopping) {
      try {
        draw_when_due(p);
      } catch (const std::bad_alloc&) {
        // This drawing is left out; the next may find the memory.
      }
    }
  }
}

// Stops the ticker, when it runs, and waits for it to end.
void stop_ticking(progress& p) {
  if (!p.ticker.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.stopping = true;
  }
  p.wake.notify_all();
  p.ticker.join();
  p.stopping = false;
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

std::string human_time(std::uint64_t ms) {
  std::uint64_t seconds = ms / 1000;
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  }
  return text;
}

progress start_progress(std::ostream& err, int columns, std::uint64_t (*now_ms)()) {
  int shown_columns = now_ms != nullptr ? columns : 0;
  std::uint64_t start = shown_columns > 0 ? now_ms() : 0;
  return progress{.err = err,
                  .columns = shown_columns,
                  .now_ms = now_ms,
                  .start_ms = start,
                  .draw_at_ms = start + kQuietMs};
}

progress::~progress() {
  stop_ticking(*this);
}

void begin_pass(progress& p, int pass, int passes, const std::string& name,
                std::uint64_t working_size) {
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.pass = pass;
    p.passes = passes;
    p.name = name;
    p.working_size = working_size;
    p.counts = {};
  }
  if (p.ticking && p.columns > 0 && !p.ticker.joinable()) {
    try {
      p.ticker = start_worker([&p] { tick_until_stopped(p); });
    } catch (const std::system_error&) {
      // No thread to spare: the line is redrawn when told the counts only.
    }
  }
}

std::size_t line_width(std::string_view line) {
  std::size_t width = 0;
  while (!line.empty()) {
    std::uint32_t code = '?';
    std::size_t length = utf8_char(line, code);
    line.remove_prefix(length > 0 ? length : 1);
    width += length > 0 ? columns_of(code) : 1;
  }
  return width;
}

std::uint64_t cross_size(const progress& p, const pass_counts& counts) {
  if (!counts.cross || !counts.relation_counted || counts.bytes_read == 0 ||
      counts.rows_read == 0) {
    return 0;
  }
  const double working_rows = static_cast<double>(counts.rows_read) *
                              static_cast<double>(p.working_size) /
                              static_cast<double>(counts.bytes_read);
  const double relation_rows = static_cast<double>(counts.relation_rows);
  const double whole =
      relation_rows * static_cast<double>(p.working_size) +
      working_rows * (static_cast<double>(counts.relation_row_bytes) + relation_rows);
  return static_cast<std::uint64_t>(whole);
}

std::string progress_line(const progress& p, const pass_counts& counts, std::uint64_t now) {
  const std::uint64_t cross_bytes = cross_size(p, counts);
  std::uint64_t done = counts.step == pass_step::whole
                           ? percent(counts.bytes_read, p.working_size)
                           : percent(counts.step_done, counts.step_total);
  if (cross_bytes > 0) {
    done = percent(counts.bytes_written, cross_bytes);
  }
  std::string line = "natjoin: " + human_time(now - p.start_ms) + " pass " +
                     std::to_string(p.pass) + "/" + std::to_string(p.passes) + " (" +
                     shown_name(p.name, p.utf8) + "): " + step_words(counts.step) +
                     std::to_string(done) + "%, " + human_count(counts.rows_read) + " -> " +
                     human_count(counts.rows_written) + " rows, " +
                     human_bytes(counts.bytes_written);
  if (cross_bytes > 0) {
    line += " of ~" + human_bytes(cross_bytes);
  }
  line += " written";
  // A line wider than the terminal would wrap, and a carriage return could not
  // go back over it. Only the name can hold characters of more than a byte.
  std::size_t most = p.columns > 1 ? static_cast<std::size_t>(p.columns - 1) : 0;
  std::size_t width = 0;
  std::size_t end = 0;
  while (end < line.size()) {
    std::uint32_t code = '?';
    std::size_t length =
        std::max<std::size_t>(utf8_char(std::string_view(line).substr(end), code), 1);
    if (width + columns_of(code) > most) {
      break;
    }
    width += columns_of(code);
    end += length;
  }
  line.resize(end);
  return line;
}

void show_progress(progress& p, const pass_counts& counts) {
  std::lock_guard<std::mutex> hold(p.lock);
  p.counts = counts;
  draw_when_due(p);
}

void tick_progress(progress& p) {
  std::lock_guard<std::mutex> hold(p.lock);
  draw_when_due(p);
}

void end_progress(progress& p) {
  stop_ticking(p);
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.shown > 0) {
    // Built in place: GCC takes a sum of strings here for a copy that may
    // overlap.
    std::string text(p.shown + 2, ' ');
    text.front() = '\r';
    text.back() = '\r';
    write_apart(p, [&] {
      p.err << text << std::flush;
      p.shown = 0;
      p.shown_line.clear();
      if (p.shown_width != nullptr) {
        p.shown_width(0);
      }
    });
  }
}
