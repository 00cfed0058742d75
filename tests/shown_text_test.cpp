#include "io/shown_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, EscapesWhatATerminalWouldActOn) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // "\xc3\xa9" is e with an acute accent, "\xe6\x97\xa5" a CJK character and
  // "\xf0\x9f\x98\x80" an emoji: printable, kept. "\xc2\x9b" is the C1
  // control CSI, "\xed\xa0\x80" a surrogate, "\xc0\xaf" an overlong "/".
  const Case cases[] = {
      {"plain text, quotes and backslashes kept", "C:\\dir\\in 'x'.txt", "C:\\dir\\in 'x'.txt"},
      {"printable UTF-8 kept", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"ESC, BEL, NUL, DEL", std::string("a\x1b[31mb\x07\0c\x7f", 11),
       "a\\x1b[31mb\\x07\\x00c\\x7f"},
      {"CR, LF, tab", "a\rb\nc\td", "a\\rb\\nc\\td"},
      {"OSC 52", "\x1b]52;c;cm0gLXJmIH4K\x07", "\\x1b]52;c;cm0gLXJmIH4K\\x07"},
      {"C1 control, byte by byte", "x\xc2\x9by", "x\\xc2\\x9by"},
      {"stray and invalid bytes", "\xff\x80\xc3(\xc0\xaf", "\\xff\\x80\\xc3(\\xc0\\xaf"},
      {"a surrogate and a character cut short at the end", "\xed\xa0\x80\xe6\x97",
       "\\xed\\xa0\\x80\\xe6\\x97"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_text(c.text), c.shown);
  }
}

TEST(ShownText, NoByteOfTheResultIsAControl) {
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
    every += static_cast<char>(b);  // also after itself, as part of a would-be sequence
  }
  for (char c : shown_text(every)) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << static_cast<int>(byte);
  }
}

}  // namespace
