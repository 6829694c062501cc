// ANSI frames, checked by playing them on a small terminal model that knows
// only what the frames may use: cursor position, erase display, SGR, the
// private modes for the cursor and the margins, and UTF-8 text.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The PC colour index of an ANSI colour (red-green-blue bit order).
const int pcColourOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A model that starts out hostile: any cell a frame fails to draw, or text sent before the margins
// are switched off, shows up as a failure.
struct Terminal {
  Cell cell[25][80];
  int x = 1, y = 1;
  std::uint8_t attr = 0x07;
  bool isCursorVisible = true;
  bool hasMargins = true;
  bool sawColour = false;
  bool sawBell = false;

  // '?' on attribute 0 differs from what the tests draw, so a skipped cell can't pass as a blank.
  Terminal() {
    for (auto& row : cell)
      for (Cell& c : row) c = Cell{'?', 0x00};  // unknown content
  }

  // Applies one SGR parameter to a PC attribute byte: foreground in bits 0 to 3, background in 4
  // to 6, blink in 7. Thus 94 gives pcColourOf[4] = 1 with the bright bit, 9, and 44 gives
  // background 0x10. 30 to 37 clear the bright bit, and 0 drops blink and both colours, so it has
  // to come before the parameters it should not undo.
  void sgr(int p) {
    if (p == 0) attr = 0x07;
    else if (p == 5) attr |= 0x80;
    else if (p >= 30 && p <= 37) attr = std::uint8_t((attr & 0xF0) | pcColourOf[p - 30]);
    else if (p >= 90 && p <= 97) attr = std::uint8_t((attr & 0xF0) | 8 | pcColourOf[p - 90]);
    else if (p >= 40 && p <= 47) attr = std::uint8_t((attr & 0x8F) | (pcColourOf[p - 40] << 4));
    else ADD_FAILURE() << "unexpected SGR " << p;
    // Reset and blink don't count as colour, since a frame without colour may still use them.
    if ((p >= 30 && p <= 47) || p >= 90) sawColour = true;
  }

  // A failed ASSERT leaves only this function; the calling test goes on with whatever was played
  // so far.
  void play(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      std::uint8_t b = std::uint8_t(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ('[', bytes[i + 1]) << "only CSI sequences expected";
        std::size_t j = i + 2;
        bool isPrivate = j < bytes.size() && bytes[j] == '?';
        if (isPrivate) ++j;
        int params[8] = {};
        int count = 0;
        bool hasDigits = false;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
          if (bytes[j] == ';') {
            ++count;
          } else {
            params[count] = params[count] * 10 + (bytes[j] - '0');
            hasDigits = true;
          }
          ++j;
        }
        // The loop counted the semicolons, so the last parameter is added here: "12;40" has one
        // semicolon and gives 2, while a bare final byte stays at 0.
        if (hasDigits || count > 0) ++count;
        ASSERT_LT(j, bytes.size());
        char final = bytes[j];
        if (isPrivate) {
          ASSERT_TRUE(final == 'h' || final == 'l');
          if (params[0] == 25) isCursorVisible = final == 'h';
          else if (params[0] == 7) hasMargins = final == 'h';
          else ADD_FAILURE() << "unexpected private mode " << params[0];
        } else if (final == 'H') {
          // The row comes before the column, both from 1; a missing or zero parameter means 1.
          y = count >= 1 && params[0] ? params[0] : 1;
          x = count >= 2 && params[1] ? params[1] : 1;
        } else if (final == 'J') {
          EXPECT_EQ(2, params[0]);
          for (auto& row : cell)
            for (Cell& c : row) c = Cell{' ', 0x07};
        } else if (final == 'm') {
          // SGR without parameters is a reset.
          if (count == 0) sgr(0);
          for (int k = 0; k < count; ++k) sgr(params[k]);
        } else {
          ADD_FAILURE() << "unexpected final " << final;
        }
        i = j + 1;
        continue;
      }
      ASSERT_GE(b, 0x20) << "control byte " << int(b) << " in a frame";
      // One UTF-8 character.
      char32_t u = b;
      // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits.
      // E2 94 80: extra is 2, 0xE2 & 0x0F is 2, then 0x94, then 0x2500.
      int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
      if (extra) u = b & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) u = (u << 6) | (std::uint8_t(bytes[i + k]) & 0x3F);
      i += std::size_t(extra) + 1;
      // With automatic margins on, a character in the last cell could scroll a real terminal, so
      // they must be off before any text.
      ASSERT_FALSE(hasMargins) << "text written with automatic margins on";
      ASSERT_TRUE(x >= 1 && x <= 80 && y >= 1 && y <= 25);
      std::uint8_t ch = u == ' ' ? std::uint8_t(' ') : unicodeToCp437(u);
      cell[y - 1][x - 1] = Cell{ch, attr};
      // The cursor sticks at column 80 instead of wrapping, so a frame has to position itself for
      // the next row.
      if (x < 80) ++x;
    }
  }

  void expectShows(const Screen& s) const {
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        const Cell& want = s.cell[row][column];
        const Cell& got = cell[row][column];
        // Code 0 is drawn as a blank.
        std::uint8_t wantCh = want.ch == 0 ? ' ' : want.ch;
        if (got.ch != wantCh || got.attr != want.attr) {
          ADD_FAILURE() << "cell " << column + 1 << "," << row + 1 << ": got " << int(got.ch) << "/"
                        << int(got.attr) << ", want " << int(wantCh) << "/" << int(want.attr);
          // One differing cell is reported, not up to 2000; the cursor and mode checks are then
          // skipped.
          return;
        }
      }
    EXPECT_EQ(s.cursorX, x);
    EXPECT_EQ(s.cursorY, y);
    // A frame may hide the cursor and switch the margins off while drawing, but has to restore
    // both by its end.
    EXPECT_TRUE(isCursorVisible);
    EXPECT_TRUE(hasMargins);
  }
};

void drawSample() {
  resetScreen();
  setBackground(1);
  clearScreen();
  setBackground(7);
  setForeground(4);
  writeText(std::string(26, ' ') + "\"Kestrel\" Version 5.43");
  selectWindow(13, 5, 62, 7);
  setBackground(0);
  setForeground(9);
  // 1 + 48 + 1 characters fill the window's width exactly, 62 - 13 + 1 = 50.
  writeText("\xda" + std::string(48, '\xc4') + "\xbf");
  // 142 is 128 + 14: the blink bit and colour 14.
  setForeground(142);
  writeText("\xb3 blinking yellow \x01\x7f\xe9");
  selectWindow(1, 25, 80, 25);
  setForeground(15);
  writeText(std::string(79, '=') + "|");  // the last cell of the screen
  selectWindow(1, 1, 80, 25);
  // Set directly, away from the last text written, so a frame must move the cursor here
  // explicitly.
  screen.cursorX = 40;
  screen.cursorY = 12;
}

TEST(ConsoleAnsi, FirstFrameDrawsTheWholeScreenOnAnUnknownTerminal) {
  drawSample();
  Terminal t;
  t.play(ansiFrame(nullptr, screen, true));
  t.expectShows(screen);
}

TEST(ConsoleAnsi, LaterFramesBringTheTerminalFromOneScreenToTheNext) {
  drawSample();
  Terminal t;
  t.play(ansiFrame(nullptr, screen, true));
  // The copy has to be taken before the changes below, as it stands for what the terminal already
  // shows.
  Screen before = screen;
  selectWindow(3, 8, 79, 17);
  setForeground(10);
  writeText("Verifying drive...");
  screen.cell[24][79] = Cell{'#', 0xCE};
  std::string frame = ansiFrame(&before, screen, true);
  // A full redraw would need at least 2000 bytes, one per cell; here 18 characters and one corner
  // cell change.
  EXPECT_LT(frame.size(), 200u) << "only the changed cells are drawn";
  t.play(frame);
  t.expectShows(screen);
}

TEST(ConsoleAnsi, NothingChangedGivesNoBytes) {
  drawSample();
  Screen before = screen;
  EXPECT_EQ("", ansiFrame(&before, screen, true));
  // A cursor move alone, with no cell changed, still needs a frame.
  screen.cursorX = 1;
  EXPECT_NE("", ansiFrame(&before, screen, true));
}

TEST(ConsoleAnsi, WithoutColourNoColourIsSentButTextAndBlinkAre) {
  drawSample();
  Terminal t;
  t.play(ansiFrame(nullptr, screen, false));
  // expectShows can't serve here because the colours differ on purpose; only the characters and
  // the blink bit are compared.
  EXPECT_FALSE(t.sawColour);
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column) {
      std::uint8_t want = screen.cell[row][column].ch;
      EXPECT_EQ(want == 0 ? ' ' : want, t.cell[row][column].ch);
      EXPECT_EQ(screen.cell[row][column].attr & 0x80, t.cell[row][column].attr & 0x80);
    }
}

}  // namespace

TEST(ConsoleAnsi, WithoutUtf8EveryCellIsOneAsciiStandIn) {
  // Every CP437 code once, in the rows from the second on.
  resetScreen();
  // 80 codes go to a row: 0xDA = 218 lands in cell[3][58].
  for (int code = 0; code < 256; ++code) screen.cell[1 + code / 80][code % 80].ch = std::uint8_t(code);
  std::string frame = ansiFrame(nullptr, screen, true, false);
  for (char byte : frame) ASSERT_LT(std::uint8_t(byte), 0x80) << "a byte beyond ASCII";
  Terminal t;
  t.play(frame);
  for (int code = 0; code < 256; ++code) {
    char shown = char(t.cell[1 + code / 80][code % 80].ch);
    EXPECT_EQ(cp437ToAscii(std::uint8_t(code)), shown) << code;
    EXPECT_TRUE(shown >= 0x20 && shown < 0x7F) << code;
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(char(code), shown);
    }
  }
  // The box drawing keeps its shape: corners and joints, lines.
  const std::pair<std::uint8_t, char> lines[] = {
      {0xDA, '+'}, {0xBF, '+'}, {0xC0, '+'}, {0xD9, '+'}, {0xC5, '+'}, {0xC9, '+'},
      {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='}, {0xDB, '#'}, {0x82, 'e'}};
  // The loop above compares the frame with cp437ToAscii itself; these fixed pairs pin down what
  // that function returns.
  for (const auto& [code, standIn] : lines) EXPECT_EQ(standIn, cp437ToAscii(code)) << int(code);
}
