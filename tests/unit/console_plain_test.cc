// Plain output, write by write: what reaches standard output when it is not
// a terminal.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PlainCase {
  PlainWrite write;
  std::string bytes;
  const char* why;
};

TEST(ConsolePlain, CharactersAsUtf8AndALineEndAsLf) {
  const PlainCase cases[] = {
      {{"Copying", false, 3, 10, false}, "Copying", "ASCII as it is"},
      {{"\xc9\xcd\xbb", false, 1, 1, true}, "\u2554\u2550\u2557", "box drawing as on the PC's screen"},
      {{std::string_view("\x01\x0a\x00\x7f", 4), false, 1, 1, false}, "\u263a\u25d9 \u2302",
       "codes below 32 and 127 are glyphs in a write, 0 a blank"},
      {{{}, true, 25, 80, false}, "\n", "a line end"},
      {{{}, false, 1, 1, true}, "", "an empty write gives nothing"},
  };
  for (const PlainCase& c : cases) EXPECT_EQ(c.bytes, plainText(c.write)) << c.why;
}

}  // namespace
