#include "platform/console_text.h"

#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/utf16_windows.h"

namespace {

// Returns how many bytes of `text` form whole UTF-8 sequences: all but an
// unfinished sequence at its end, which waits for the rest of its bytes.
std::size_t whole_sequences(std::string_view text) {
  std::size_t start = text.size();
  // A sequence starts at a byte that is not a continuation byte (10xxxxxx).
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    unsigned char c = static_cast<unsigned char>(text[--start]);
    if ((c & 0xC0) != 0x80) {
      std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return start + length <= text.size() ? text.size() : start;
    }
  }
  return text.size();  // no start byte near the end: nothing to wait for
}

// A stream buffer that writes lines to a console with WriteConsoleW.
class console_buffer : public std::streambuf {
 public:
  explicit console_buffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      pending_ += traits_type::to_char_type(c);
      if (c == '\n') {
        write_pending();
      }
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (std::string_view(text, static_cast<std::size_t>(count)).find('\n') !=
        std::string_view::npos) {
      write_pending();
    }
    return count;
  }

  int sync() override {
    write_pending();
    return 0;
  }

 private:
  // Writes every whole sequence held; keeps an unfinished one.
  void write_pending() {
    std::size_t whole = whole_sequences(pending_);
    std::wstring wide = to_utf16(std::string_view(pending_).substr(0, whole));
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (WriteConsoleW(console_, next, left, &written, nullptr) == 0 || written == 0) {
        break;  // a console that takes nothing more: drop the text, as a closed stream would
      }
      next += written;
      left -= written;
    }
    pending_.erase(0, whole);
  }

  HANDLE console_;
  std::string pending_;
};

// Returns the console handle of standard handle `which`, or nullptr when
// that handle is a file, a pipe or missing.
HANDLE console_of(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
    return nullptr;
  }
  return handle;
}

}  // namespace

// The buffers are never freed: the streams flush through them up to the
// very end of the process.
void show_utf8_on_console() {
  if (HANDLE out = console_of(STD_OUTPUT_HANDLE)) {
    std::cout.flush();
    std::cout.rdbuf(new console_buffer(out));
  }
  if (HANDLE err = console_of(STD_ERROR_HANDLE)) {
    std::cerr.flush();
    std::cerr.rdbuf(new console_buffer(err));
  }
}
