// Plain output, write by write: what reaches standard output when it is not
// a terminal, one line per screen row.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Write records built by hand go in order through one PlainLine, so each expected string shows how
// the writes before it decide where a newline goes. Rows and columns count from 1 and name where a
// write starts; a text that starts away from the end of the open line goes on a new one. plainEnd
// then closes whatever line the last write left open.
PlainWrite text(std::string_view s, int row, int column, bool isAfterNewScreen = false) {
  return PlainWrite{s, false, row, column, isAfterNewScreen};
}
PlainWrite lineEnd(int row, int column, bool isAfterNewScreen = false) {
  return PlainWrite{{}, true, row, column, isAfterNewScreen};
}

// plainText and plainEnd share `line`, so the writes must go through in order and the end comes
// last. The end adds the final newline: one text without a line end gives "Copying\n", while an
// empty list gives nothing.
std::string plainOf(const std::vector<PlainWrite>& writes) {
  PlainLine line;
  std::string out;
  for (const PlainWrite& w : writes) out += plainText(line, w);
  return out + plainEnd(line);
}

TEST(ConsolePlain, CharactersAsUtf8) {
  struct Case {
    std::string_view cp437;
    std::string utf8;
    const char* why;
  };
  // The third case passes its length because a string_view made from the bare literal would stop
  // at the zero byte.
  const Case cases[] = {
      {"Copying", "Copying\n", "ASCII as it is"},
      {"\xc9\xcd\xbb", "\u2554\u2550\u2557\n", "box drawing as on the PC's screen"},
      {std::string_view("\x01\x0a\x00\x7f", 4), "\u263a\u25d9 \u2302\n",
       "codes below 32 and 127 are glyphs in a write, 0 a blank"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf8, plainOf({text(c.cp437, 1, 1)})) << c.why;
}

TEST(ConsolePlain, OneLinePerScreenRow) {
  struct Case {
    std::vector<PlainWrite> writes;
    std::string bytes;
    const char* why;
  };
  // "Scanning... " is 12 characters from column 3, so a text at column 15 continues it. "abc" from
  // column 1 would continue at column 4, so "d" at column 3 starts a new line.
  const Case cases[] = {
      {{text("Scanning... ", 8, 3), text(" Done!", 8, 15), lineEnd(8, 21)}, "Scanning...  Done!\n",
       "texts that continue each other make one line, blanks between them kept"},
      {{lineEnd(1, 1), lineEnd(2, 1), text("x", 3, 1)}, "\n\nx\n",
       "a line end on an empty row is an empty line"},
      {{text("    centred    ", 2, 1), text("next", 3, 1)}, "    centred\nnext\n",
       "a wrap starts a new line; leading blanks kept, padding dropped"},
      {{text("padded   ", 5, 1), lineEnd(5, 10)}, "padded\n", "padding before a line end dropped"},
      {{text("        ", 4, 1), lineEnd(4, 9)}, "\n", "a row of blanks only is an empty line"},
      {{text("Verifying drive...", 8, 3, true), text("Ok", 8, 21)}, "Verifying drive...Ok\n",
       "text after a new screen starts a line only when one is open"},
      {{text("status", 23, 1), text("other", 23, 7, true)}, "status\nother\n",
       "a window selected (or the screen cleared) ends the line even where the text would continue"},
      {{text("abc", 5, 1), text("d", 5, 3)}, "abc\nd\n", "a backspace or CR: the row written anew"},
      {{text("abc", 5, 1), text("d", 6, 4)}, "abc\nd\n", "the same column on another row does not continue"},
      {{text("full row", 9, 73), lineEnd(10, 3)}, "full row\n\n",
       "a line end after a wrap: the wrapped-to row is a line of its own"},
      {{text("open", 1, 1), lineEnd(1, 1, true)}, "open\n\n", "a line end after a window selection"},
      {{text("a", 1, 1), text("", 1, 2), text("b", 1, 2)}, "ab\n", "an empty write changes nothing"},
      {{}, "", "nothing written, nothing out"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, plainOf(c.writes)) << c.why;
}

}  // namespace
