// The screen model: text placed at the cursor, wrapping and scrolling in the
// window, clearing, windows and colours. No terminal I/O: each write is also
// handed to plain output and the transcript, which decide what they keep.
#include "console_parts.h"

Screen screen;

// The model's own program-wide record.
struct Model {
  std::uint8_t normalAttr = defaultAttr;
  bool isAfterNewScreen = false;  // cleared or a window selected since the last write
  int beeps = 0;                  // since the terminal was last brought up to date
};

static Model model;

void resetScreen() {
  for (auto& row : screen.cell)
    for (Cell& cell : row) cell = Cell{' ', defaultAttr};
  screen.window = Window{1, 1, screenColumns, screenRows};
  screen.cursorX = 1;
  screen.cursorY = 1;
  screen.attr = defaultAttr;
}

int takeBeeps() {
  int beeps = model.beeps;
  model.beeps = 0;
  return beeps;
}

void takeNormalColours() {
  model.normalAttr = screen.cell[screen.cursorY - 1][screen.cursorX - 1].attr & 0x7F;
  screen.attr = model.normalAttr;
}

static void showWrite(std::string_view text, bool isLineEnd, int row, int column) {
  writePlain(PlainWrite{text, isLineEnd, row, column, model.isAfterNewScreen});
  model.isAfterNewScreen = false;
}

static void scrollWindow() {
  const Window& w = screen.window;
  for (int row = w.y1; row < w.y2; ++row)
    for (int column = w.x1; column <= w.x2; ++column)
      screen.cell[row - 1][column - 1] = screen.cell[row][column - 1];
  for (int column = w.x1; column <= w.x2; ++column)
    screen.cell[w.y2 - 1][column - 1] = Cell{' ', screen.attr};
}

static void advanceRow() {
  if (screen.cursorY < screen.window.y2) {
    ++screen.cursorY;
  } else {
    scrollWindow();
  }
}

// A line feed is a line end in plain output; a wrap is not.
static void lineFeed() {
  showWrite({}, true, screen.cursorY, screen.cursorX);
  advanceRow();
}

void placeText(std::string_view characters) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    screen.cell[screen.cursorY - 1][screen.cursorX - 1] = Cell{std::uint8_t(characters[i]), screen.attr};
    // Wrap as soon as the last column is written, as the PC does: a line of
    // exactly the window's width leaves the cursor on the next row.
    if (++screen.cursorX > screen.window.x2) {
      showWrite(characters.substr(start, i + 1 - start), false, screen.cursorY, screen.window.x2 - int(i - start));
      start = i + 1;
      screen.cursorX = screen.window.x1;
      advanceRow();
    }
  }
  std::size_t left = characters.size() - start;
  if (left > 0) showWrite(characters.substr(start), false, screen.cursorY, screen.cursorX - int(left));
}

void moveToNextRow() {
  // Plain output sees the line end where the text stopped, before the
  // cursor goes back to the left edge.
  showWrite({}, true, screen.cursorY, screen.cursorX);
  screen.cursorX = screen.window.x1;
  advanceRow();
}

void putText(std::string_view text) {
  std::size_t start = 0;  // of the text not yet in the transcript
  std::size_t run = 0;    // of the characters not yet placed
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t ch = std::uint8_t(text[i]);
    if (ch != 7 && ch != 8 && ch != 10 && ch != 13) continue;
    placeText(text.substr(run, i - run));
    run = i + 1;
    if (ch == 7) {
      noteText(text.substr(start, i - start), screen.attr);
      noteBeep();
      ++model.beeps;
      start = i + 1;
    } else if (ch == 8) {
      if (screen.cursorX > screen.window.x1) --screen.cursorX;
    } else if (ch == 10) {
      lineFeed();
    } else {
      screen.cursorX = screen.window.x1;
    }
  }
  placeText(text.substr(run));
  noteText(text.substr(start), screen.attr);
}

void putLineEnd() {
  moveToNextRow();
  noteLineEnd();
}

void clearScreen() {
  const Window& w = screen.window;
  for (int row = w.y1; row <= w.y2; ++row)
    for (int column = w.x1; column <= w.x2; ++column) screen.cell[row - 1][column - 1] = Cell{' ', screen.attr};
  screen.cursorX = w.x1;
  screen.cursorY = w.y1;
  model.isAfterNewScreen = true;
  noteClear();
}

void selectWindow(int x1, int y1, int x2, int y2) {
  // Corners off the screen or crossed select nothing, as on the PC.
  if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
  screen.window = Window{x1, y1, x2, y2};
  screen.cursorX = x1;
  screen.cursorY = y1;
  model.isAfterNewScreen = true;
  noteWindow(screen.window);
}

void setForeground(int colour) {
  std::uint8_t background = screen.attr & 0x70;
  if (colour >= 16) {
    screen.attr = std::uint8_t(background | (colour & 15) | 0x80);
  } else {
    screen.attr = std::uint8_t(background | (colour & 15));
  }
}

void setBackground(int colour) {
  screen.attr = std::uint8_t((screen.attr & 0x8F) | ((colour & 7) << 4));
}

void restoreNormalColours() { screen.attr = model.normalAttr; }
