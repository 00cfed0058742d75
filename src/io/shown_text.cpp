/*
 * Decodes text one UTF-8 character at a time and copies or escapes each piece. The decoder's
 * length decides how much is consumed and whether the code can be trusted. No state outlives a
 * call.
 */
#include "io/shown_text.h"

namespace {

// Whether character `code` is one a terminal acts on instead of showing it.
bool is_control(std::uint32_t code) {
  return code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0);
}

// Appends `bytes` to `shown` as "\xNN", byte by byte.
void append_escaped(std::string& shown, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (char c : bytes) {
    // Plain char may be signed; a negative value would index outside kDigits.
    auto byte = static_cast<unsigned char>(c);
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xf];
  }
}

}  // namespace

std::size_t utf8_char(std::string_view text, std::uint32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (byte(0) < 0x80) {
    code = byte(0);
    return 1;
  }
  if (byte(0) >= 0xc2 && byte(0) <= 0xdf) {
    length = 2;
    value = byte(0) & 0x1fu;
  } else if (byte(0) >= 0xe0 && byte(0) <= 0xef) {
    length = 3;
    value = byte(0) & 0x0fu;
  } else if (byte(0) >= 0xf0 && byte(0) <= 0xf4) {
    length = 4;
    value = byte(0) & 0x07u;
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
    // Each continuation byte adds six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
    value = value << 6 | (byte(i) & 0x3fu);
  }
  // Indexed by length, the smallest value needing that many bytes: e0 80 80 decodes to 0, below
  // 0x800, so it is refused.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  code = value;
  return length;
}

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    std::uint32_t code = 0;
    std::size_t length = utf8_char(text, code);
    // A failed decode takes one byte, so the loop advances and the following byte is tried as a
    // start.
    std::string_view piece = text.substr(0, length > 0 ? length : 1);
    text.remove_prefix(piece.size());
    if (length > 0 && !is_control(code)) {
      shown += piece;
    } else if (code == '\r' || code == '\n' || code == '\t') {
      shown += code == '\r' ? "\\r" : code == '\n' ? "\\n" : "\\t";
    } else {
      // Undecodable bytes land here because code stays 0; U+0085 becomes "\xc2\x85".
      append_escaped(shown, piece);
    }
  }
  return shown;
}
