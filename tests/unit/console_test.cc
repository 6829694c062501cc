// The screen model, the dump and CP437: the console's procedures on the
// in-memory screen, without a terminal (startConsole is never called here,
// so nothing is written anywhere).
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Works on the one global `screen` and reads its cells back, so a test that uses it calls
// resetScreen first; otherwise colours, window and cursor would carry over from the test before.
// The write tests choose a window and colours, write, then compare rows, attributes and cursor,
// with marker cells around the window showing what stayed untouched. Positions count from 1 and
// the cell array from 0, row first. The dump and CP437 tests check the text made from cells and
// codes, the latter without the screen.
std::string rowText(int row, int fromColumn, int toColumn) {
  std::string s;
  for (int column = fromColumn; column <= toColumn; ++column) s += char(screen.cell[row - 1][column - 1].ch);
  return s;
}

// Takes the column before the row, the reverse of rowText: attrAt(3, 10) reads cell[9][2].
std::uint8_t attrAt(int column, int row) { return screen.cell[row - 1][column - 1].attr; }

// Fills the whole screen with a marker that window operations must not touch.
void markWholeScreen() {
  for (auto& row : screen.cell)
    for (Cell& cell : row) cell = Cell{'#', 0x4E};
}

enum class Op { foreground, background, restore };
// `value` is not used when op is restore.
struct ColourCase {
  std::uint8_t before;
  Op op;
  int value;
  std::uint8_t after;
  const char* why;
};
// In an attribute byte the top bit is the blink, the next three the background and the low four
// the foreground. Foreground 30 is 16 + 14, so over 0x17 it gives 0x80 + 0x10 + 0x0E = 0x9E.
// Background 15 keeps only 7, so 0x0E becomes 0x7E.
const ColourCase colourCases[] = {
    {0x17, Op::foreground, 14, 0x1E, "foreground keeps the background"},
    {0x17, Op::foreground, 142, 0x9E, "128 + 14 is blinking yellow"},
    {0x17, Op::foreground, 30, 0x9E, "16 or more: low four bits, blinking"},
    {0x17, Op::foreground, 128, 0x90, "128 is blinking black"},
    {0x17, Op::foreground, 16, 0x90, "16 is blinking black"},
    {0x9E, Op::foreground, 3, 0x13, "a colour below 16 ends the blinking"},
    {0x0E, Op::background, 9, 0x1E, "background takes the low three bits: 9 is blue"},
    {0x0E, Op::background, 15, 0x7E, "15 is light grey"},
    {0x9E, Op::background, 4, 0xCE, "background keeps the foreground and the blink"},
    {0x9E, Op::restore, 0, 0x07, "normal colours: foreground and background together, no blink"},
    {0x71, Op::restore, 0, 0x07, "normal colours from another background"},
};

TEST(ConsoleColours, ForegroundBackgroundAndNormalFollowThePcRules) {
  for (const ColourCase& c : colourCases) {
    resetScreen();
    // Set directly, so that the starting value does not depend on the procedures under test.
    screen.attr = c.before;
    if (c.op == Op::foreground) setForeground(c.value);
    if (c.op == Op::background) setBackground(c.value);
    if (c.op == Op::restore) restoreNormalColours();
    EXPECT_EQ(int(c.after), int(screen.attr)) << c.why;
  }
}

TEST(ConsoleWrite, TextTakesTheColoursInForce) {
  resetScreen();
  setBackground(1);
  setForeground(142);
  writeText("Hi");
  setForeground(7);
  writeText("!");
  EXPECT_EQ("Hi!", rowText(1, 1, 3));
  EXPECT_EQ(0x9E, attrAt(1, 1));
  EXPECT_EQ(0x9E, attrAt(2, 1));
  EXPECT_EQ(0x17, attrAt(3, 1));
  // The cell after the text keeps its old attribute: choosing colours repaints nothing until
  // something is written.
  EXPECT_EQ(0x07, attrAt(4, 1));
}

TEST(ConsoleWrite, WrapsAtTheWindowsRightEdgeAndLeavesTheRestAlone) {
  resetScreen();
  markWholeScreen();
  selectWindow(3, 8, 79, 17);
  EXPECT_EQ(3, screen.cursorX);
  EXPECT_EQ(8, screen.cursorY);
  EXPECT_EQ('#', screen.cell[7][2].ch) << "selecting a window clears nothing";
  // Columns 3 to 79 hold 77 characters, so the a's fill row 8 exactly and "bc" starts at column 3
  // of row 9, not at column 1.
  writeText(std::string(77, 'a') + "bc");
  EXPECT_EQ(std::string(77, 'a'), rowText(8, 3, 79));
  EXPECT_EQ("bc", rowText(9, 3, 4));
  EXPECT_EQ("##", rowText(8, 1, 2));
  EXPECT_EQ("#", rowText(8, 80, 80));
  EXPECT_EQ("##", rowText(9, 1, 2));
  EXPECT_EQ(5, screen.cursorX);
  EXPECT_EQ(9, screen.cursorY);
}

TEST(ConsoleWrite, ALineOfExactlyTheWindowWidthLeavesTheCursorAtTheNextRowStart) {
  resetScreen();
  selectWindow(1, 23, 80, 24);  // the status line
  // The wrap comes with the 80th character, not with the one after it, so the cursor is already on
  // row 24 when the write returns.
  writeText(std::string(80, 's'));
  EXPECT_EQ(std::string(80, 's'), rowText(23, 1, 80));
  EXPECT_EQ(1, screen.cursorX);
  EXPECT_EQ(24, screen.cursorY);

  // On the bottom row of the window the wrap scrolls at once, as the PC does.
  resetScreen();
  selectWindow(10, 5, 19, 6);
  writeText("0123456789");
  // The first ten characters filled row 5 and wrapped to row 6. These fill row 6, and the wrap
  // scrolls at once: the digits are lost, the letters move up to row 5 and row 6 is blank.
  writeText("ABCDEFGHIJ");
  EXPECT_EQ("ABCDEFGHIJ", rowText(5, 10, 19));
  EXPECT_EQ(std::string(10, ' '), rowText(6, 10, 19));
  EXPECT_EQ(10, screen.cursorX);
  EXPECT_EQ(6, screen.cursorY);
}

TEST(ConsoleWrite, ScrollingMovesOnlyTheWindowAndBlanksItsBottomInTheColoursInForce) {
  resetScreen();
  markWholeScreen();
  selectWindow(3, 8, 12, 10);
  screen.attr = 0x1F;
  writeText("row one");
  writeLineEnd();
  writeText("row two");
  writeLineEnd();
  writeText("row three");
  // A different colour from the text's shows that the new bottom row takes the attribute in force
  // when the scroll happens.
  screen.attr = 0x20;
  writeLineEnd();  // past the bottom row: the window scrolls up by one
  // The window is ten columns wide and "row two" has seven characters, so three markers remain
  // beside it: a write does not clear the rest of its row, and the scroll moves those cells along
  // with the text.
  EXPECT_EQ("row two###", rowText(8, 3, 12));
  EXPECT_EQ("row three#", rowText(9, 3, 12));
  EXPECT_EQ(std::string(10, ' '), rowText(10, 3, 12));
  EXPECT_EQ(0x20, attrAt(3, 10));
  EXPECT_EQ(3, screen.cursorX);
  EXPECT_EQ(10, screen.cursorY);
  // Cells around the window keep their marker.
  EXPECT_EQ("##", rowText(8, 1, 2));
  EXPECT_EQ("#", rowText(10, 13, 13));
  EXPECT_EQ(std::string(80, '#'), rowText(7, 1, 80));
  EXPECT_EQ(std::string(80, '#'), rowText(11, 1, 80));
  EXPECT_EQ(0x4E, attrAt(13, 9));
}

struct ControlCase {
  const char* text;
  const char* shown;  // row 1, columns 1-6
  int cursorX, cursorY;
  const char* why;
};
// In "abc\b\bX" the cursor goes from column 4 back to 2, X replaces the b and the cursor ends at
// 3, with the c still there. In "ab\nc" the LF keeps column 3, so the c lands there on row 2 and
// the cursor ends at 4.
const ControlCase controlCases[] = {
    {"ab\acd", "abcd  ", 5, 1, "BEL takes no position"},
    {"\a\a", "      ", 1, 1, "BEL alone moves nothing"},
    {"abc\rX", "Xbc   ", 2, 1, "CR goes to the left edge only"},
    {"ab\nc", "ab    ", 4, 2, "LF goes down only"},
    {"abc\b\bX", "aXc   ", 3, 1, "backspace moves left without erasing"},
    {"\bX", "X     ", 2, 1, "backspace stops at the left edge"},
    {"a\x01\x7f", "a\x01\x7f   ", 4, 1, "other codes are glyphs"},
};

TEST(ConsoleWrite, ControlCodesMoveTheCursorAsOnAPc) {
  for (const ControlCase& c : controlCases) {
    resetScreen();
    writeText(c.text);
    EXPECT_EQ(c.shown, rowText(1, 1, 6)) << c.why;
    EXPECT_EQ(c.cursorX, screen.cursorX) << c.why;
    EXPECT_EQ(c.cursorY, screen.cursorY) << c.why;
  }
}

TEST(ConsoleWrite, ClearFillsTheWindowInTheColoursInForce) {
  resetScreen();
  markWholeScreen();
  selectWindow(5, 5, 6, 6);
  setBackground(1);
  // Three characters in a window of two by two leave the cursor at column 6 of row 6, so the check
  // for 5, 5 shows that clearing also moves it to the window's top left corner.
  writeText("xyz");
  clearScreen();
  EXPECT_EQ("  ", rowText(5, 5, 6));
  EXPECT_EQ("  ", rowText(6, 5, 6));
  EXPECT_EQ(0x17, attrAt(6, 6));
  EXPECT_EQ("#", rowText(5, 7, 7));
  EXPECT_EQ(5, screen.cursorX);
  EXPECT_EQ(5, screen.cursorY);
}

TEST(ConsoleWrite, WriteNumberIsDecimalWithoutPadding) {
  resetScreen();
  writeNumber(152);
  writeNumber(-3);
  writeNumber(0);
  // The three numbers run together as 152, -3 and 0; the blank after them shows that nothing was
  // added at the end either.
  EXPECT_EQ("152-30 ", rowText(1, 1, 7));
}

TEST(ConsoleWindow, BadCornersSelectNothing) {
  resetScreen();
  selectWindow(3, 8, 79, 17);
  // Column 0, column 81, row 26, a right edge left of the left one, and a bottom above the top. No
  // case has x1 = 3 or y2 = 17, so either check would notice the window being replaced.
  const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 5}, {1, 5, 80, 4}};
  for (const auto& w : bad) {
    selectWindow(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(3, screen.window.x1);
    EXPECT_EQ(17, screen.window.y2);
  }
}

// Splits the dump into its lines, checking each ends with a newline.
std::vector<std::string> dumpLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without its newline";
      // Going on would set start to npos + 1, which is 0, and the loop would begin again without
      // end.
      break;
    }
    lines.push_back(dump.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each character: the
// three bytes of ┌ count once.
std::size_t codePoints(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((std::uint8_t(c) & 0xC0) != 0x80) ++n;
  return n;
}

TEST(ConsoleDump, HoldsTwentyFiveRowsASeparatorTwentyFiveAttributeRowsAndTheCursor) {
  resetScreen();
  screen.cell[0][0] = Cell{0, 0x07};       // code 0 shows as a space
  screen.cell[0][79] = Cell{218, 0x9E};    // ┌ in blinking yellow on blue
  screen.cell[24][79] = Cell{'z', 0x70};
  screen.cursorX = 12;
  screen.cursorY = 24;
  std::vector<std::string> lines = dumpLines(screenDump(screen));
  ASSERT_EQ(52u, lines.size());
  for (int row = 0; row < 25; ++row) {
    // Counted in characters, since the first row, with its three-byte ┌, is 82 bytes long.
    EXPECT_EQ(80u, codePoints(lines[row])) << "row " << row + 1;
    EXPECT_EQ(160u, lines[26 + row].size()) << "attribute row " << row + 1;
  }
  EXPECT_EQ(std::string(79, ' ') + "\u250C", lines[0]);
  EXPECT_EQ(std::string(79, ' ') + "z", lines[24]);
  EXPECT_EQ("--", lines[25]);
  EXPECT_EQ("07", lines[26].substr(0, 2));
  // Column 80 starts at offset 2 * 79 = 158.
  EXPECT_EQ("9E", lines[26].substr(158, 2));
  EXPECT_EQ("70", lines[50].substr(158, 2));
  EXPECT_EQ("cursor 12 24", lines[51]);
}

struct GlyphCase {
  std::uint8_t code;
  const char* utf8;
};
const GlyphCase glyphCases[] = {
    {218, "\u250C"}, {196, "\u2500"}, {191, "\u2510"}, {179, "\u2502"}, {192, "\u2514"},
    {217, "\u2518"}, {201, "\u2554"}, {205, "\u2550"}, {186, "\u2551"}, {176, "\u2591"},
    {219, "\u2588"}, {130, "\u00E9"}, {156, "\u00A3"}, {225, "\u00DF"}, {248, "\u00B0"},
    {255, "\u00A0"}, {1, "\u263A"},   {127, "\u2302"}, {'A', "A"},      {'~', "~"},
};

TEST(ConsoleCp437, BoxCharactersAndOthersRoundTripThroughUnicode) {
  for (const GlyphCase& c : glyphCases) {
    char byte = char(c.code);
    EXPECT_EQ(c.utf8, cp437ToUtf8(std::string_view(&byte, 1))) << int(c.code);
    // Decode the UTF-8 back to a code point and map it home.
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(c.utf8);
    // The first byte tells the length: below 0x80 one byte, below 0xE0 two, otherwise three, the
    // longest form in the table. For ┌, E2 94 8C gives 0x2000 + 0x500 + 0x0C = 0x250C.
    char32_t u = p[0] < 0x80 ? p[0] : p[0] < 0xE0 ? ((p[0] & 0x1F) << 6) | (p[1] & 0x3F)
                                                 : ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    EXPECT_EQ(int(c.code), int(unicodeToCp437(u))) << int(c.code);
  }
  // Code 0 is kept out of the table because it does not round trip: it turns into an ordinary
  // space.
  EXPECT_EQ(" ", cp437ToUtf8(std::string_view("\0", 1)));
  EXPECT_EQ(0, unicodeToCp437(0x4E2D));  // no PC form
  EXPECT_EQ(0, unicodeToCp437(0x1F600));
}

// unicodeToCp437 gives one code for a character, so if two codes shared a character, one of them
// would come back as the other and fail here.
TEST(ConsoleCp437, EveryCodeAbove127HasItsOwnUnicodeCharacter) {
  for (int code = 128; code < 256; ++code) {
    char byte = char(code);
    std::string utf8 = cp437ToUtf8(std::string_view(&byte, 1));
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    // Two bytes or three: there is no branch for one, as these codes are expected to map outside
    // ASCII.
    char32_t u = utf8.size() == 2 ? ((p[0] & 0x1F) << 6) | (p[1] & 0x3F)
                                  : ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    EXPECT_EQ(code, int(unicodeToCp437(u))) << code;
  }
}

}  // namespace
